#pragma once
// A listener on a loopback address whose accept queue is full: a connection to it is never made,
// its handshake goes unanswered (a target or service that never answers). Also counts the
// connections to it that are still being made, from the kernel's table. Closed when destroyed;
// the test's thread only.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace zrb::testing {

class UnansweringListener {
 public:
  // `ipv4` is a loopback address, such as "127.0.0.2"; `port` 0 is one the kernel chooses.
  explicit UnansweringListener(const std::string& ipv4, std::uint16_t port = 0) : address_(ipv4) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    ::inet_pton(AF_INET, ipv4.c_str(), &address.sin_addr);
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0 ||
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 0) != 0) {
      ADD_FAILURE() << "cannot listen on " << ipv4;
      return;
    }
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    for (int i = 0; i < 8; ++i) {
      const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      ::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address);
      fillers_.push_back(filler);
      pollfd event{filler, POLLOUT, 0};
      if (::poll(&event, 1, 200) == 0) return;  // this one got no answer: the queue is full
    }
    ADD_FAILURE() << "the accept queue never filled";
  }
  ~UnansweringListener() {
    for (const int filler : fillers_) ::close(filler);
    if (listener_ >= 0) ::close(listener_);
  }
  UnansweringListener(const UnansweringListener&) = delete;
  UnansweringListener& operator=(const UnansweringListener&) = delete;

  std::uint16_t port() const { return port_; }
  // "https://<address>:<port><path>".
  std::string httpsUrl(const std::string& path) const {
    return "https://" + address_ + ":" + std::to_string(port_) + path;
  }

  // Connections to this listener whose handshake is under way (SYN sent), of any process.
  std::size_t connectsUnderWay() const {
    in_addr address{};
    ::inet_pton(AF_INET, address_.c_str(), &address);
    char remote[32];
    // The table shows the address as the number in memory order, in hex.
    std::snprintf(remote, sizeof remote, "%08X:%04X", static_cast<unsigned>(address.s_addr),
                  static_cast<unsigned>(port_));
    std::ifstream table("/proc/net/tcp");
    std::size_t count = 0;
    std::string line;
    std::getline(table, line);  // the heading
    while (std::getline(table, line)) {
      // "sl local_address rem_address st ...": state 02 is SYN_SENT.
      char local[64], peer[64], state[8];
      if (std::sscanf(line.c_str(), "%*s %63s %63s %7s", local, peer, state) == 3 &&
          std::string(peer) == remote && std::string(state) == "02") {
        ++count;
      }
    }
    return count;
  }

 private:
  std::string address_;
  int listener_ = -1;
  std::vector<int> fillers_;
  std::uint16_t port_ = 0;
};

}  // namespace zrb::testing
