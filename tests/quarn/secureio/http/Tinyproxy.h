#pragma once
// Debian's tinyproxy as a real HTTP CONNECT proxy with Basic authentication, started on
// 127.0.0.3 with a configuration written by the test; stopped when destroyed.
// Tests skip when the binary is missing (scripts/bootstrap.sh installs it).

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "quarn/secureio/tls/TlsTestSupport.h"

namespace quarn::secureio::testing {

inline constexpr const char* kProxyAddress = "127.0.0.3";
inline constexpr const char* kProxyUser = "gateway";
inline constexpr const char* kProxyPassword = "Pr0xy-S3cret-7781";

inline bool tinyproxyInstalled() {
  return std::system("command -v tinyproxy >/dev/null 2>&1") == 0;
}

// A port that was free a moment ago (the kernel's pick for port 0); the caller retries when
// another process takes it first.
inline std::uint16_t freePort(const char* address) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  ::inet_pton(AF_INET, address, &addr.sin_addr);
  socklen_t length = sizeof addr;
  std::uint16_t port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) == 0) {
    port = ntohs(addr.sin_port);
  }
  ::close(fd);
  return port;
}

class Tinyproxy {
 public:
  // `configPath` is where its configuration is written (in the test's directory).
  explicit Tinyproxy(const std::string& configPath) {
    for (int attempt = 0; attempt < 5 && process_ == nullptr; ++attempt) {
      port_ = freePort(kProxyAddress);
      const std::string& config = configPath;
      std::ofstream(config) << "Port " << port_ << "\nListen " << kProxyAddress
                            << "\nTimeout 30\nMaxClients 20\nAllow 127.0.0.0/8\nBasicAuth "
                            << kProxyUser << " " << kProxyPassword << "\nLogLevel Info\n";
      auto process = std::make_unique<ChildProcess>(
          std::vector<std::string>{"tinyproxy", "-d", "-c", config}, true);
      while (auto line = process->readLine()) {
        if (line->find("Accepting connections") != std::string::npos) {
          process_ = std::move(process);
          break;
        }
      }
    }
    if (process_ == nullptr) ADD_FAILURE() << "tinyproxy did not start";
  }
  std::uint16_t port() const { return port_; }

 private:
  std::unique_ptr<ChildProcess> process_;
  std::uint16_t port_ = 0;
};

}  // namespace quarn::secureio::testing
