#pragma once
// A pair of free ports (a listener's port and its successor, as the daemon's client and portal
// endpoints use them) for tests and benchmarks that start our programs as processes.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <random>

namespace zrb::testing {

// True when `port` can be bound on every interface (IPv6 with IPv4-mapped addresses) the way a
// listener binds it (connections of the past in TIME_WAIT do not count).
inline bool isBindablePort(std::uint16_t port) {
  const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  int off = 0;
  int on = 1;
  ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_any;
  address.sin6_port = htons(port);
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return bound;
}

// A port whose successor is free too, below the system's range of ephemeral ports, so that no
// outgoing connection takes one of them between this check and the program's start; none when
// 1,000 tries found no such pair.
inline std::optional<std::uint16_t> findFreePortPair() {
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> pick(20000, 32000);
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const auto port = static_cast<std::uint16_t>(pick(random));
    if (isBindablePort(port) && isBindablePort(static_cast<std::uint16_t>(port + 1))) return port;
  }
  return std::nullopt;
}

}  // namespace zrb::testing
