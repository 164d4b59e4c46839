// zrb_revocation_bench: how fast a new ACL reaches live extensions. The gateway's real client
// connection handler runs in this process on a socket server; test clients open `sessions`
// sessions of `extensions` extensions each, half of them to a target whose rule the new ACL
// withdraws, every one relaying (checked by a one-byte echo). Then the new ACL is applied and
// the time from the call to the end of each withdrawn extension, as its client sees it, is
// measured. Prints:
//   RESULT revocation_apply_call <ms> ms      (the setACL call itself)
//   RESULT revocation_close_p50 <ms> ms       (from the call to an extension's end)
//   RESULT revocation_close_p99 <ms> ms
//   RESULT revocation_close_max <ms> ms
//   RESULT revocation_wrongly_closed <n> extensions   (unaffected ones that ended: must be 0)
//
//   zrb_revocation_bench [--sessions 100] [--extensions 100] [--threads 4] [--repeat 3]
//
// Keys and certificates are made with the openssl command in a temporary directory; the echo
// targets run in a child process. Everything runs on loopback; every wait has a deadline. Exit status 0 when every run completed and no
// unaffected extension was closed, 1 otherwise, 2 for a usage error.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "PemIdentity.h"
#include "TestClient.h"
#include "gateway/admission/ZRBClientConnectionHandlerVYT.h"
#include "gateway/extension/ProhibitedAddressManager.h"
#include "quarn/core/PasswordPolicy.h"
#include "quarn/io/RandomUtil.h"
#include "quarn/io/net/IAsyncClientConnectionHandler.h"
#include "quarn/io/net/IOContextFactory.h"
#include "quarn/io/net/SocketFactory.h"
#include "quarn/logging/Logger.h"
#include "quarn/secureio/CorvathAccessRule.h"
#include "quarn/secureio/SecurityContextFactory.h"
#include "shared/acl/ACL.h"
#include "shared/acl/ACLKeyRules.h"
#include "shared/acl/CompanyACL.h"

namespace {

using Clock = std::chrono::steady_clock;
using quarn::base::SecureBytes;
using quarn::io::ErrorCode;

[[noreturn]] void die(const std::string& why) {
  std::cerr << "zrb_revocation_bench: " << why << "\n";
  std::exit(1);
}

[[noreturn]] void usage(const std::string& problem) {
  std::cerr << "zrb_revocation_bench: " << problem << "\n"
            << "usage: zrb_revocation_bench [--sessions N] [--extensions N] [--threads N] "
               "[--repeat N]\n";
  std::exit(2);
}

// A temporary directory with a key pair and certificate per name, made by openssl.
class Identities {
 public:
  Identities() {
    char pattern[] = "/tmp/zrb-revocation-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) die("no temporary directory");
    dir_ = pattern;
  }
  ~Identities() { std::filesystem::remove_all(dir_); }
  std::shared_ptr<quarn::core::IToken> make(const std::string& name) {
    const std::string key = dir_ + "/" + name + ".key", cert = dir_ + "/" + name + ".crt";
    const std::string command =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " + key +
        " -out " + cert + " -days 2 -subj /CN=" + name +
        " -addext subjectAltName=IP:127.0.0.1 2>/dev/null";
    if (std::system(command.c_str()) != 0) die("openssl req failed");
    return zrb::testpeer::loadPemToken(key, cert);
  }

 private:
  std::string dir_;
};

// Echoes each accepted connection (the targets).
class EchoTarget final : public quarn::io::IAsyncClientConnectionHandler {
 public:
  void handleClientConnection(std::shared_ptr<quarn::io::IAsyncTimeoutStream> stream) override {
    std::make_shared<Pump>(std::move(stream))->start();
  }

 private:
  class Pump final : public quarn::io::IAsyncReadHandler,
                     public quarn::io::IAsyncWriteHandler,
                     public std::enable_shared_from_this<Pump> {
   public:
    explicit Pump(std::shared_ptr<quarn::io::IAsyncStream> stream) : stream_(std::move(stream)) {}
    void start() { stream_->read(16384, shared_from_this()); }
    void readCompleted(const ErrorCode& error) override {
      if (error) return stream_->close();
      stream_->write(shared_from_this());
    }
    void writeCompleted(const ErrorCode& error) override {
      if (error) return stream_->close();
      stream_->read(16384, shared_from_this());
    }
    SecureBytes& getBuffer() override { return buffer_; }

   private:
    const std::shared_ptr<quarn::io::IAsyncStream> stream_;
    SecureBytes buffer_;
  };
};

// Records when an extension's stream ends (the read that waits on it completes).
class EndWatch final : public quarn::io::IAsyncReadHandler {
 public:
  struct Board {
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t ended = 0;
  };
  EndWatch(std::shared_ptr<Board> board, Clock::time_point* slot)
      : board_(std::move(board)), slot_(slot) {}
  void readCompleted(const ErrorCode&) override {
    *slot_ = Clock::now();
    std::lock_guard lock(board_->mutex);
    ++board_->ended;
    board_->changed.notify_all();
  }
  SecureBytes& getBuffer() override { return buffer_; }

 private:
  const std::shared_ptr<Board> board_;
  Clock::time_point* const slot_;
  SecureBytes buffer_;
};

std::shared_ptr<zrb::acl::IACL> makeACL(const std::shared_ptr<quarn::core::IToken>& user,
                                        std::uint16_t keptPort, std::uint16_t withdrawnPort,
                                        bool withdraw) {
  zrb::acl::RuleMap rules;
  rules["kept"] = quarn::secureio::CorvathAccessRule::createCorvathAccessRule("127.0.0.2", {keptPort});
  std::vector<std::string> names = {"kept"};
  if (!withdraw) {
    rules["withdrawn"] =
        quarn::secureio::CorvathAccessRule::createCorvathAccessRule("127.0.0.2", {withdrawnPort});
    names.push_back("withdrawn");
  }
  zrb::acl::AccessList list = {
      std::make_shared<zrb::acl::ACLKeyRules>(user->getCertificate()->getPublicKey(), names)};
  zrb::acl::ACLAccessMap map;
  map["bench"] = std::make_shared<zrb::acl::CompanyACL>(rules, list);
  return std::make_shared<zrb::acl::ACL>(map);
}

void raiseFileLimit() {
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0) {
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
  }
}

struct TargetProcess {
  pid_t pid = -1;
  int stopWrite = -1;  // closing it ends the process
};

// Forks (before any thread exists) a process serving two echo targets on 127.0.0.2; returns it
// and their ports.
std::pair<TargetProcess, std::pair<std::uint16_t, std::uint16_t>> startTargets() {
  int portPipe[2], stopPipe[2];
  if (::pipe(portPipe) != 0 || ::pipe(stopPipe) != 0) die("pipe failed");
  const pid_t pid = ::fork();
  if (pid < 0) die("fork failed");
  if (pid == 0) {
    ::close(portPipe[0]);
    ::close(stopPipe[1]);
    auto context = quarn::io::IOContextFactory::createIOContext(2, 0);
    std::vector<std::shared_ptr<quarn::io::IAsyncSocketServer>> targets;
    std::uint16_t ports[2] = {};
    for (int i = 0; i < 2; ++i) {
      targets.push_back(quarn::io::SocketFactory::createAsyncSocketServer(
          context, std::make_shared<EchoTarget>(), {"127.0.0.2"}, 0, quarn::io::SocketOptions()));
      targets.back()->start();
      ports[i] = targets.back()->getPort();
    }
    if (::write(portPipe[1], ports, sizeof ports) != sizeof ports) ::_exit(1);
    char byte;
    while (::read(stopPipe[0], &byte, 1) > 0) {
    }
    ::_exit(0);  // the parent is done: no orderly teardown needed
  }
  ::close(portPipe[1]);
  ::close(stopPipe[0]);
  std::uint16_t ports[2] = {};
  if (::read(portPipe[0], ports, sizeof ports) != sizeof ports) die("targets did not start");
  ::close(portPipe[0]);
  return {{pid, stopPipe[1]}, {ports[0], ports[1]}};
}

double ms(Clock::duration duration) {
  return std::chrono::duration<double, std::milli>(duration).count();
}

void result(const char* name, double value, const char* unit) {
  std::printf("RESULT %s %.3f %s\n", name, value, unit);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  unsigned long sessions = 100, extensions = 100, threads = 4, repeat = 3;
  for (int i = 1; i < argc; i += 2) {
    const std::string option = argv[i];
    if (i + 1 >= argc) usage(option + " needs a value");
    unsigned long value = 0;
    try {
      value = std::stoul(argv[i + 1]);
    } catch (const std::exception&) {
      usage("bad number for " + option);
    }
    if (option == "--sessions") sessions = value;
    else if (option == "--extensions") extensions = value;
    else if (option == "--threads") threads = value;
    else if (option == "--repeat") repeat = value;
    else usage("unknown option " + option);
  }
  if (sessions == 0 || sessions > 1000 || extensions < 2 || extensions > 1000 || threads == 0 ||
      threads > 64 || repeat == 0 || repeat > 20) {
    usage("value out of range");
  }
  quarn::logging::Logger::setLogThreshold(quarn::logging::Logger::kWarning);
  // Each extension takes a descriptor on each side of its target connection: the targets run in
  // a process of their own, so that neither process needs more than one per extension.
  raiseFileLimit();
  const auto [targetProcess, ports] = startTargets();
  const std::uint16_t keptPort = ports.first, withdrawnPort = ports.second;
  rlimit files{};
  ::getrlimit(RLIMIT_NOFILE, &files);
  if (files.rlim_cur < sessions * extensions + 1000) die("too few file descriptors allowed");

  Identities identities;
  const auto gatewayToken = identities.make("gateway");
  const auto userToken = identities.make("user");
  auto gatewayContext =
      quarn::io::IOContextFactory::createIOContext(static_cast<std::uint8_t>(threads), 0);
  auto clientContext = quarn::io::IOContextFactory::createIOContext(4, 0);

  zrb::core::ProhibitedAddressManager::Options prohibitedOptions;
  prohibitedOptions.reachableLoopbackAddresses = {"127.0.0.2"};
  auto handler = std::make_shared<zrb::core::vyt::ZRBClientConnectionHandlerVYT>(
      quarn::secureio::SecurityContextFactory::createVolatileSecurityContext(
          quarn::io::RandomUtil::generateRandomBytes(32), quarn::core::PasswordPolicy(0)),
      gatewayContext, gatewayToken, makeACL(userToken, keptPort, withdrawnPort, false),
      std::make_shared<zrb::core::ProhibitedAddressManager>(
          gatewayContext, std::vector<std::string>{"127.0.0.1", "::1"}, prohibitedOptions),
      nullptr);
  auto server = quarn::io::SocketFactory::createAsyncSocketServer(
      gatewayContext, handler, {"127.0.0.1"}, 0,
      quarn::io::SocketOptions().setEnableTcpNoDelay(quarn::io::SocketOptions::kEnabled));
  server->start();

  bool clean = true;
  for (unsigned long run = 0; run < repeat; ++run) {
    handler->setACL(makeACL(userToken, keptPort, withdrawnPort, false));
    zrb::testclient::TestClientOptions options;
    options.port = server->getPort();
    options.token = userToken;
    options.serverRoot = gatewayToken->getCertificate();
    std::vector<std::unique_ptr<zrb::testclient::TestClient>> clients;
    std::vector<std::shared_ptr<quarn::io::IMultiplexExtension>> all;
    for (unsigned long s = 0; s < sessions; ++s) {
      clients.push_back(std::make_unique<zrb::testclient::TestClient>(clientContext, options));
      if (!clients.back()->isConnected()) die("session refused");
      for (unsigned long e = 0; e < extensions; ++e) {
        const std::uint16_t port = e % 2 ? withdrawnPort : keptPort;
        all.push_back(clients.back()->openExtension("127.0.0.2:" + std::to_string(port)));
      }
    }
    // Every extension relays before the change.
    for (std::size_t i = 0; i < all.size(); ++i) {
      auto& client = *clients[i / extensions];
      if (client.writeAll(*all[i]->getStream(), SecureBytes{0x5a})) die("echo not sent");
      if (client.readExactly(*all[i]->getStream(), 1).error) die("no echo before the change");
    }
    auto board = std::make_shared<EndWatch::Board>();
    std::vector<Clock::time_point> ends(all.size());
    for (std::size_t i = 0; i < all.size(); ++i) {
      all[i]->getStream()->read(16, std::make_shared<EndWatch>(board, &ends[i]));
    }
    const std::size_t affected = all.size() / 2;
    const auto start = Clock::now();
    handler->setACL(makeACL(userToken, keptPort, withdrawnPort, true));
    const auto applied = Clock::now();
    {
      std::unique_lock lock(board->mutex);
      if (!board->changed.wait_for(lock, std::chrono::seconds(60),
                                   [&] { return board->ended >= affected; })) {
        die("the withdrawn extensions did not all end");
      }
    }
    std::vector<double> latencies;
    std::size_t wronglyClosed = 0;
    {
      std::lock_guard lock(board->mutex);
      for (std::size_t i = 0; i < all.size(); ++i) {
        const bool withdrawn = (i % extensions) % 2 == 1;
        if (withdrawn) latencies.push_back(ms(ends[i] - start));
        else if (ends[i] != Clock::time_point{}) ++wronglyClosed;
      }
    }
    std::sort(latencies.begin(), latencies.end());
    const auto at = [&](double q) {
      return latencies[std::min(latencies.size() - 1, static_cast<std::size_t>(q * latencies.size()))];
    };
    std::printf("== run %lu: %lu sessions, %zu extensions, %zu withdrawn, %lu gateway threads\n",
                run + 1, sessions, all.size(), affected, threads);
    result("revocation_apply_call", ms(applied - start), "ms");
    result("revocation_close_p50", at(0.5), "ms");
    result("revocation_close_p99", at(0.99), "ms");
    result("revocation_close_max", latencies.back(), "ms");
    result("revocation_wrongly_closed", static_cast<double>(wronglyClosed), "extensions");
    if (wronglyClosed != 0) clean = false;
    for (auto& client : clients) client->close();
    // Let the gateway see every session end before the next run.
    const auto until = Clock::now() + std::chrono::seconds(30);
    while (handler->getConnectionCount() != 0 && Clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  server->stop();
  clientContext->stop();
  gatewayContext->stop();
  ::close(targetProcess.stopWrite);
  ::waitpid(targetProcess.pid, nullptr, 0);
  return clean ? 0 : 1;
}
