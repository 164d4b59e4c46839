#pragma once
// Debian's tinyproxy as a real HTTP CONNECT proxy with Basic authentication, started on
// 127.0.0.3 with a configuration written by the test; stopped when destroyed.
// Tests skip when the binary is missing (scripts/bootstrap.sh installs it).

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "quarn/secureio/tls/Stunnel.h"
#include "quarn/secureio/tls/TlsTestSupport.h"

namespace quarn::secureio::testing {

inline constexpr const char* kProxyAddress = "127.0.0.3";
inline constexpr const char* kProxyUser = "gateway";
inline constexpr const char* kProxyPassword = "Pr0xy-S3cret-7781";

inline bool tinyproxyInstalled() {
  return std::system("command -v tinyproxy >/dev/null 2>&1") == 0;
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
