#pragma once
// A TCP port on one loopback address that answers connects as a target may: it refuses them (a
// socket bound to the port that does not listen: the kernel answers with a reset), never
// answers them (an UnansweringListener), or accepts them (a listener: the kernel completes each
// connection without the test taking it). Several on different addresses can share one port, as
// the addresses of one target name do. Closed when destroyed; the test's thread only.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "support/UnansweringListener.h"

namespace zrb::testing {

class LoopbackPort {
 public:
  enum class Answer { kRefuses, kNever, kAccepts };

  // `ipv4` is a loopback address, such as "127.0.0.12"; `port` 0 is one the kernel chooses.
  LoopbackPort(const std::string& ipv4, Answer answer, std::uint16_t port = 0) {
    if (answer == Answer::kNever) {
      unanswering_ = std::make_unique<UnansweringListener>(ipv4, port);
      port_ = unanswering_->port();
      return;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    ::inet_pton(AF_INET, ipv4.c_str(), &address.sin_addr);
    socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    socklen_t length = sizeof address;
    if (socket_ < 0 || ::bind(socket_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        (answer == Answer::kAccepts && ::listen(socket_, 16) != 0) ||
        ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      ADD_FAILURE() << "cannot bind " << ipv4 << ":" << port << ": " << std::strerror(errno);
      return;
    }
    port_ = ntohs(address.sin_port);
  }
  ~LoopbackPort() {
    for (const int connection : accepted_) ::close(connection);
    if (socket_ >= 0) ::close(socket_);
  }
  LoopbackPort(const LoopbackPort&) = delete;
  LoopbackPort& operator=(const LoopbackPort&) = delete;

  std::uint16_t port() const { return port_; }

  // The connections completed to this port so far (always 0 unless it accepts).
  std::size_t accepted() {
    if (socket_ >= 0) {
      for (int connection;
           (connection = ::accept4(socket_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
        accepted_.push_back(connection);
      }
    }
    return accepted_.size();
  }

 private:
  std::unique_ptr<UnansweringListener> unanswering_;
  int socket_ = -1;
  std::uint16_t port_ = 0;
  std::vector<int> accepted_;
};

}  // namespace zrb::testing
