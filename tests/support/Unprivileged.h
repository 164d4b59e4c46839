#pragma once
// Runs a check as an ordinary user, for cases that only mean something without root's powers
// (a read-only directory, an unreadable file): run by root, the check goes to a child process
// that has become nobody (setresuid), and its failures come back as the test's; run by anyone
// else, it runs in place. The check returns what failed, empty when nothing did. Call from the
// test's thread; the child does only what the check does and ends with _exit.

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>

namespace zrb::testing {

inline constexpr uid_t kNobodyId = 65534;

// Makes `path` (made by the test) nobody's, so that the check may use it when it runs as
// nobody; nothing when the test does not run as root.
inline bool giveToUnprivileged(const std::string& path) {
  return ::geteuid() != 0 || ::chown(path.c_str(), kNobodyId, kNobodyId) == 0;
}

inline void runUnprivileged(const std::function<std::string()>& check) {
  if (::geteuid() != 0) {
    const std::string failure = check();
    EXPECT_EQ(failure, "");
    return;
  }
  int pipe[2];
  ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipe[0]);
    std::string failure;
    if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobodyId, kNobodyId, kNobodyId) != 0 ||
        ::setresuid(kNobodyId, kNobodyId, kNobodyId) != 0 || ::geteuid() != kNobodyId) {
      failure = "cannot become nobody";
    } else {
      try {
        failure = check();
      } catch (const std::exception& e) {
        failure = std::string("the check raised: ") + e.what();
      } catch (...) {
        failure = "the check raised";
      }
    }
    const char* bytes = failure.data();
    std::size_t left = failure.size();
    while (left > 0) {
      const ssize_t written = ::write(pipe[1], bytes, left);
      if (written <= 0) break;
      bytes += written;
      left -= static_cast<std::size_t>(written);
    }
    ::_exit(failure.empty() ? 0 : 1);
  }
  ::close(pipe[1]);
  std::string failure;
  char buffer[512];
  for (ssize_t got; (got = ::read(pipe[0], buffer, sizeof buffer)) != 0;) {
    if (got < 0) {
      if (errno == EINTR) continue;
      break;
    }
    failure.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(pipe[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  EXPECT_EQ(failure, "") << "as nobody";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == (failure.empty() ? 0 : 1))
      << "the child as nobody ended with status " << status;
}

}  // namespace zrb::testing
