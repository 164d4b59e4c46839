#pragma once
// Finds a TCP socket of this process by its ports, reads its kernel buffers' sizes, and shrinks
// them, for tests of streams whose socket takes only a little at a time (a kernel short of
// memory, a slow peer) and of the sizes a connection asks for.

#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdint>
#include <fstream>

namespace zrb::testing {

// The connected IPv4 socket of this process whose local port is `localPort` and whose peer's
// port is `peerPort` (0: any); -1 when there is none.
inline int findConnectedSocket(std::uint16_t localPort, std::uint16_t peerPort = 0) {
  rlimit limit{};
  const rlim_t last = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 ? limit.rlim_cur : 1024;
  for (int fd = 0; static_cast<rlim_t>(fd) < last && fd < 65536; ++fd) {
    sockaddr_in local{};
    sockaddr_in peer{};
    socklen_t localSize = sizeof local;
    socklen_t peerSize = sizeof peer;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localSize) != 0 ||
        local.sin_family != AF_INET || ntohs(local.sin_port) != localPort ||
        ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerSize) != 0) {
      continue;
    }
    if (peerPort == 0 || ntohs(peer.sin_port) == peerPort) return fd;
  }
  return -1;
}

// The local port of socket `fd`; 0 when it has none.
inline std::uint16_t localPortOf(int fd) {
  sockaddr_in local{};
  socklen_t size = sizeof local;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) != 0) return 0;
  return ntohs(local.sin_port);
}

// Sets SO_SNDBUF or SO_RCVBUF (`option`) of `fd`; the kernel doubles the value for its own
// bookkeeping. True when it took it.
inline bool setSocketBuffer(int fd, int option, int bytes) {
  return ::setsockopt(fd, SOL_SOCKET, option, &bytes, sizeof bytes) == 0;
}

// SO_SNDBUF or SO_RCVBUF (`option`) of `fd` as the kernel reports it; -1 on failure.
inline int socketBufferBytes(int fd, int option) {
  int bytes = 0;
  socklen_t length = sizeof bytes;
  if (::getsockopt(fd, SOL_SOCKET, option, &bytes, &length) != 0) return -1;
  return bytes;
}

// What the kernel reports for a buffer size set to `bytes`: cut to the system's maximum, read
// from `maximumFile` (/proc/sys/net/core/rmem_max or wmem_max), then doubled for its
// bookkeeping.
inline int reportedSocketBufferBytes(std::uint32_t bytes, const char* maximumFile) {
  std::ifstream file(maximumFile);
  std::uint64_t maximum = bytes;
  file >> maximum;
  return static_cast<int>(2 * std::min<std::uint64_t>(bytes, maximum));
}

}  // namespace zrb::testing
