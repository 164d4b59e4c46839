#pragma once
// A DNS server that never answers: a UDP socket on a loopback address that reads every query and
// replies to none, so that lookups sent to it wait until their deadline. Counts the queries it
// has read. Owned by the test; any thread.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

namespace zrb::testing {

class SilentDnsServer {
 public:
  // Binds `address` (IPv4) on `port`; 0 takes a free port.
  explicit SilentDnsServer(const std::string& address = "127.0.0.1", std::uint16_t port = 0)
      : address_(address) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw std::runtime_error("socket failed");
    sockaddr_in bound{};
    bound.sin_family = AF_INET;
    bound.sin_port = htons(port);
    if (::inet_pton(AF_INET, address.c_str(), &bound.sin_addr) != 1 ||
        ::bind(fd_, reinterpret_cast<sockaddr*>(&bound), sizeof bound) != 0) {
      ::close(fd_);
      throw std::runtime_error("cannot bind a UDP socket on " + address);
    }
    socklen_t length = sizeof bound;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&bound), &length);
    port_ = ntohs(bound.sin_port);
    reader_ = std::thread([this] { read(); });
  }
  ~SilentDnsServer() {
    stop_ = true;
    reader_.join();
    ::close(fd_);
  }
  SilentDnsServer(const SilentDnsServer&) = delete;
  SilentDnsServer& operator=(const SilentDnsServer&) = delete;

  std::uint16_t port() const { return port_; }
  // "address:port", as resolvers take a server.
  std::string server() const { return address_ + ":" + std::to_string(port_); }

  std::size_t queries() {
    std::lock_guard lock(mutex_);
    return queries_;
  }
  // Waits (up to the hang guard) until at least `count` queries have come in.
  bool waitForQueries(std::size_t count, std::chrono::seconds guard = std::chrono::seconds(60)) {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, guard, [&] { return queries_ >= count; });
  }

 private:
  void read() {
    char buffer[4096];
    while (!stop_) {
      pollfd entry{fd_, POLLIN, 0};
      // Wakes up now and then only to see whether the server is being destroyed.
      if (::poll(&entry, 1, 50) <= 0) continue;
      if (::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT) < 0) continue;
      std::lock_guard lock(mutex_);
      ++queries_;
      arrived_.notify_all();
    }
  }

  const std::string address_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::size_t queries_ = 0;
  std::thread reader_;
};

}  // namespace zrb::testing
