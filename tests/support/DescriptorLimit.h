#pragma once
// While it lives, this process has no descriptor left to open: the soft limit on open files is
// lowered to the lowest free descriptor number, so that socket(), accept() and open() fail with
// EMFILE as they do in a process at its limit. The previous limit comes back on destruction.
// Only for tests that open nothing else meanwhile and close nothing below the limit.

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace zrb::testing {

class DescriptorLimit {
 public:
  DescriptorLimit() {
    if (::getrlimit(RLIMIT_NOFILE, &previous_) != 0) fail("getrlimit");
    // Every descriptor below the lowest free one is in use.
    const int lowestFree = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (lowestFree < 0) fail("open /dev/null");
    ::close(lowestFree);
    rlimit lowered = previous_;
    lowered.rlim_cur = static_cast<rlim_t>(lowestFree);
    if (::setrlimit(RLIMIT_NOFILE, &lowered) != 0) fail("setrlimit");
  }
  ~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &previous_); }
  DescriptorLimit(const DescriptorLimit&) = delete;
  DescriptorLimit& operator=(const DescriptorLimit&) = delete;

 private:
  static void fail(const char* what) {
    throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
  }

  rlimit previous_{};
};

}  // namespace zrb::testing
