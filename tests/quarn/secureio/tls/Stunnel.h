#pragma once
// Debian's stunnel4 as a real TLS terminator: accepts TLS on an address of its own with a
// certificate made by the test, and connects each client on to a plain TCP address. stunnel
// cannot take port 0, so it gets a port that was free a moment ago, and another one when that
// fails. Its log tells what became of each connection: whether it went on to the target, and how
// many bytes it carried there. Stopped when destroyed; make one only where stunnelInstalled().

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quarn/secureio/tls/TlsTestSupport.h"

namespace quarn::secureio::testing {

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

inline bool stunnelInstalled() { return std::system("command -v stunnel4 >/dev/null 2>&1") == 0; }

// What stunnel logged about one connection, up to its end.
struct StunnelConnection {
  std::vector<std::string> lines;
  // stunnel connected on to its target: the TLS handshake with the client succeeded.
  bool reachedTarget() const { return mentions("s_connect: connecting"); }
  // The closing line counts the bytes passed on to the target ("... N byte(s) sent to socket").
  bool nothingForwarded() const { return mentions(" 0 byte(s) sent to socket"); }
  bool mentions(const std::string& text) const {
    for (const auto& line : lines) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }
};

class Stunnel {
 public:
  // Listens on `address` with `identity`; forwards to target:targetPort. Files go to `dir`.
  Stunnel(const TempDir& dir, const Identity& identity, const std::string& address,
          const std::string& target, std::uint16_t targetPort) {
    const std::string config = dir.file("stunnel-" + address + ".conf");
    for (int attempt = 0; attempt < 5 && process_ == nullptr; ++attempt) {
      port_ = freePort(address.c_str());
      std::ofstream(config) << "foreground = yes\npid =\ndebug = info\n[tls]\naccept = " << address
                            << ":" << port_ << "\nconnect = " << target << ":" << targetPort
                            << "\ncert = " << identity.certificatePath
                            << "\nkey = " << identity.keyPath << "\n";
      auto process =
          std::make_unique<ChildProcess>(std::vector<std::string>{"stunnel4", config}, true);
      while (auto line = process->readLine()) {
        if (line->find("Accepting new connections") != std::string::npos) {
          process_ = std::move(process);
          break;
        }
        if (line->find("Error binding") != std::string::npos) break;
      }
    }
    if (process_ == nullptr) ADD_FAILURE() << "stunnel did not start";
  }

  std::uint16_t port() const { return port_; }

  // stunnel's lines about the next connection that ends; nothing when none ended within kWait.
  std::optional<StunnelConnection> nextConnection() {
    StunnelConnection connection;
    while (process_ != nullptr) {
      auto line = process_->readLine();
      if (!line) break;
      connection.lines.push_back(*line);
      if (line->find("byte(s) sent to socket") != std::string::npos) return connection;
    }
    return std::nullopt;
  }

 private:
  std::unique_ptr<ChildProcess> process_;
  std::uint16_t port_ = 0;
};

}  // namespace quarn::secureio::testing
