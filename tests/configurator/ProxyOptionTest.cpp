// What the proxy options put into the configuration and what the configuration's checks say of
// them, with the exchanges kept off the proxy by a proxy exception for the services' address;
// and, through a proxy that only records what it is asked, that an empty "--jrv" means the
// built-in pairing service (whose name is never looked up here).

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/json/serialize.hpp>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "configurator/ConfiguratorTestSupport.h"

namespace zrb::configurator::testing {
namespace {

// The services' address, whole, as a proxy exception (a regular expression).
constexpr const char* kServicesException = "^127\\.0\\.0\\.2$";

TEST(ConfiguratorProxyOption, ValuesAndChecksOfTheWrittenProxy) {
  struct Case {
    const char* name;
    std::vector<std::string> options;
    const char* proxyJSON;  // null: no "proxyConfiguration", or (failure) no file at all
    bool succeeds;
  };
  const std::vector<Case> cases = {
      {"exceptions without a proxy have no effect",
       {"--proxy-exception", "a.test", "--proxy-exception", "b.test"},
       nullptr,
       true},
      {"TLS proxy",
       {"--proxy", "tls:proxy.test:3128", "--proxy-exception", kServicesException},
       R"({"host":"proxy.test","port":3128,"exceptions":["^127\\.0\\.0\\.2$"],"useTLS":true})",
       true},
      {"plain proxy with two exceptions in one option",
       {"--proxy", "proxy.test:8080", "--proxy-exception", "x.test", kServicesException},
       R"({"host":"proxy.test","port":8080,"exceptions":["x.test","^127\\.0\\.0\\.2$"],"useTLS":false})",
       true},
      {"proxy port below 1024 passes the option but not the configuration's checks",
       {"--proxy", "proxy.test:80", "--proxy-exception", kServicesException},
       nullptr,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProvisioningServices services;
    const ConfiguratorPlace place;
    const auto result = place.provision(services, c.options);
    if (!c.succeeds) {
      EXPECT_EQ(result.exitCode, 1);
      EXPECT_TRUE(result.mentions("Exception caught: ")) << result.err;
      EXPECT_EQ(services.requests().size(), 2u);
      place.expectNoProvisionedFiles();
      continue;
    }
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const auto configuration = place.configuration();
    if (c.proxyJSON == nullptr) {
      EXPECT_FALSE(configuration.contains("proxyConfiguration"));
    } else {
      EXPECT_EQ(configuration.at("proxyConfiguration"), boost::json::parse(c.proxyJSON));
    }
  }
}

// A "proxy" on 127.0.0.3 that reads the first request line of one connection, then closes it.
class RecordingProxy {
 public:
  RecordingProxy() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    ::inet_pton(AF_INET, "127.0.0.3", &addr.sin_addr);
    socklen_t length = sizeof addr;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd_, 1) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
      ADD_FAILURE() << "cannot listen on 127.0.0.3";
    }
    port_ = ntohs(addr.sin_port);
    firstLine_ = std::async(std::launch::async, [fd = fd_] {
      const int connection = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) return std::string();
      std::string received;
      char byte = 0;
      while (received.size() < 1024 && ::recv(connection, &byte, 1, 0) == 1 && byte != '\r') {
        received.push_back(byte);
      }
      ::close(connection);
      return received;
    });
  }
  ~RecordingProxy() {
    // Ends a pending accept when the configurator never came.
    ::shutdown(fd_, SHUT_RDWR);
    if (firstLine_.valid()) firstLine_.wait();
    ::close(fd_);
  }
  std::uint16_t port() const { return port_; }
  std::string firstLine() { return firstLine_.get(); }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::future<std::string> firstLine_;
};

TEST(ConfiguratorProxyOption, EmptyPairingServiceFileMeansTheBuiltInService) {
  RecordingProxy proxy;
  const ConfiguratorPlace place;
  auto args = std::vector<std::string>{"--jrv", "", "--proxy",
                                       "127.0.0.3:" + std::to_string(proxy.port()), "--"};
  for (const std::string& positional : place.positionals()) args.push_back(positional);
  const auto result = place.run(args);
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(proxy.firstLine(), "CONNECT jrv.halvorn.example:443 HTTP/1.1");
  EXPECT_TRUE(result.mentions("Bad JRV pairing response, exiting") ||
              result.mentions("Exception caught: "))
      << result.err;
  place.expectNoProvisionedFiles();
  expectNoSecretEchoed(result);
}

}  // namespace
}  // namespace zrb::configurator::testing
