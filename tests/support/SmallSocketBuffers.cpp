// Preloaded (LD_PRELOAD) into a test program and the programs it starts, this makes every TCP
// socket's send and receive buffers small: a write larger than a few tens of KiB can then only end
// as the peer reads, and a read sees the data in many pieces. Code that waits for a send to end
// before it reads, or that takes one full read for the whole message, hangs or fails here at once
// instead of only on a machine whose kernel is short of memory.
//
// A new IPv4 or IPv6 stream socket gets kBufferBytes for both buffers (the kernel doubles the
// figure for its bookkeeping). A program that later asks for larger buffers gets kBufferBytes
// instead, so that the buffers stay small whatever it does; smaller requests are honoured.
// Accepted connections inherit their listener's sizes, so only socket() and setsockopt() are
// wrapped. Other sockets (Unix domain, datagram) are left alone. Programs that make their system
// calls without the C library (Go's) are not affected.

#include <dlfcn.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

namespace {

constexpr int kBufferBytes = 16 * 1024;

using SocketFunction = int (*)(int, int, int);
using SetSocketOptionFunction = int (*)(int, int, int, const void*, socklen_t);

SocketFunction realSocket() {
  static const auto function = reinterpret_cast<SocketFunction>(::dlsym(RTLD_NEXT, "socket"));
  return function;
}

SetSocketOptionFunction realSetSocketOption() {
  static const auto function =
      reinterpret_cast<SetSocketOptionFunction>(::dlsym(RTLD_NEXT, "setsockopt"));
  return function;
}

bool isBufferOption(int level, int name) {
  return level == SOL_SOCKET && (name == SO_SNDBUF || name == SO_RCVBUF || name == SO_SNDBUFFORCE ||
                                 name == SO_RCVBUFFORCE);
}

bool isTcp(int domain, int type) {
  return (domain == AF_INET || domain == AF_INET6) &&
         (type & ~(SOCK_NONBLOCK | SOCK_CLOEXEC)) == SOCK_STREAM;
}

bool isTcpSocket(int fd) {
  int domain = 0;
  int type = 0;
  socklen_t size = sizeof domain;
  if (::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &size) != 0) return false;
  size = sizeof type;
  if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &size) != 0) return false;
  return isTcp(domain, type);
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int socket(int domain, int type, int protocol) {
  const int fd = realSocket()(domain, type, protocol);
  if (fd >= 0 && isTcp(domain, type)) {
    const int saved = errno;
    realSetSocketOption()(fd, SOL_SOCKET, SO_SNDBUF, &kBufferBytes, sizeof kBufferBytes);
    realSetSocketOption()(fd, SOL_SOCKET, SO_RCVBUF, &kBufferBytes, sizeof kBufferBytes);
    errno = saved;
  }
  return fd;
}

__attribute__((visibility("default"))) int setsockopt(int fd, int level, int name,
                                                      const void* value, socklen_t size) {
  if (isBufferOption(level, name) && value != nullptr && size >= sizeof(int) && isTcpSocket(fd)) {
    const int wanted = *static_cast<const int*>(value);
    const int granted = std::min(wanted, kBufferBytes);
    return realSetSocketOption()(fd, level, name, &granted, sizeof granted);
  }
  return realSetSocketOption()(fd, level, name, value, size);
}

}  // extern "C"
