/*
 * Runs zrb-gatewayd as a child process and follows it through two pipes and a pidfd. Two reader
 * threads copy the daemon's standard error into complete lines and its standard output into one
 * string. Both readers share one mutex and condition variable with the waiting methods, and they
 * notify on every change. waitUntilRunning relies on a handshake with readErrors: the reader marks
 * itself idle only while it is blocked in poll. The pidfd lets hasExited and waitForExit poll for
 * the daemon's end without reaping it; only waitForExit and the destructor call waitpid.
 */
#include "DaemonProcess.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

extern char** environ;

namespace zrb::core::testing {

namespace {

// True when the signal's bit is set in the hexadecimal mask of a /proc status line.
bool maskHas(const std::string& hex, int signal) {
  // Signal n is bit n-1 of the mask, so signal 1 tests bit 0.
  const unsigned long long mask = std::stoull(hex, nullptr, 16);
  return (mask >> (signal - 1)) & 1ULL;
}

// Reads the caught-signal mask from the process's status file. It is false when the file cannot be
// read or has no SigCgt line, for example once the process is gone.
bool catchesBothSignals(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("SigCgt:", 0) == 0) {
      // Skips the seven characters of "SigCgt:" and the whitespace after them, leaving the
      // hexadecimal mask alone.
      const std::string hex = line.substr(line.find_first_not_of(" \t", 7));
      return maskHas(hex, SIGUSR1) && maskHas(hex, SIGUSR2);
    }
  }
  return false;
}

}  // namespace

DaemonProcess::DaemonProcess(const std::vector<std::string>& args,
                             const std::string& workingDirectory,
                             const std::vector<std::string>& environment,
                             const std::vector<int>& blockedSignals,
                             const std::vector<std::string>& launcher) {
  int errors[2];
  int output[2];
  // O_CLOEXEC keeps these pipes out of any other child of the test process. dup2 in the spawned
  // child gives descriptors 1 and 2 copies without that flag, so the daemon keeps its ends.
  if (::pipe2(errors, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, output[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errors[1], 2);
  posix_spawn_file_actions_addchdir_np(&actions, workingDirectory.c_str());

  // The argument vector is the launcher's words, then the daemon's path, then its arguments. With
  // no launcher, the daemon's path is argv[0].
  std::vector<std::string> argvText = launcher;
  argvText.push_back(ZRB_GATEWAYD_PROGRAM);
  argvText.insert(argvText.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : argvText) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> envText;
  // The daemon inherits this process's whole environment, and the extra entries are appended after
  // it.
  for (char** entry = environ; *entry != nullptr; ++entry) envText.emplace_back(*entry);
  envText.insert(envText.end(), environment.begin(), environment.end());
  std::vector<char*> envp;
  for (std::string& entry : envText) envp.push_back(entry.data());
  envp.push_back(nullptr);

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t mask;
  sigemptyset(&mask);
  for (const int number : blockedSignals) sigaddset(&mask, number);
  posix_spawnattr_setsigmask(&attributes, &mask);
  // Without this flag the mask would be ignored. With it, the child starts with exactly the listed
  // signals blocked, even when the spawning thread blocks others.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);

  // Only the launcher case searches the PATH; the daemon itself is started by its full path.
  const int spawned =
      launcher.empty()
          ? posix_spawn(&pid_, ZRB_GATEWAYD_PROGRAM, &actions, &attributes, argv.data(),
                        envp.data())
          : posix_spawnp(&pid_, argvText.front().c_str(), &actions, &attributes, argv.data(),
                         envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  ::close(errors[1]);
  ::close(output[1]);
  // On failure pid_ stays at -1, so signal, waitForExit and the destructor leave the process
  // alone.
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start zrb-gatewayd: " << spawned;
    pid_ = -1;
    ::close(errors[0]);
    ::close(output[0]);
    return;
  }
  // The parent's write ends are already closed, so each reader sees end of file once the daemon
  // and anything it passed them to are gone.
  pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
  errorsDescriptor_ = errors[0];
  // The readers start last, after every member they touch is set.
  reader_ = std::thread([this, descriptor = errors[0]] { readErrors(descriptor); });
  outputReader_ = std::thread([this, descriptor = output[0]] { readOutput(descriptor); });
}

// Kills and reaps a daemon that is still running. Its death closes its pipe ends, which lets the
// reader threads reach end of file so the joins return.
DaemonProcess::~DaemonProcess() {
  if (pid_ > 0 && !reaped_) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  if (pidfd_ >= 0) ::close(pidfd_);
  if (reader_.joinable()) reader_.join();
  if (outputReader_.joinable()) outputReader_.join();
}

void DaemonProcess::readOutput(int descriptor) {
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(descriptor, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    // End of file or a read error other than EINTR ends the reader; outputEnded_ then lets
    // waitForOutput stop waiting.
    if (got <= 0) break;
    const std::lock_guard lock(mutex_);
    output_.append(buffer, static_cast<std::size_t>(got));
    changed_.notify_all();
  }
  ::close(descriptor);
  const std::lock_guard lock(mutex_);
  outputEnded_ = true;
  changed_.notify_all();
}

bool DaemonProcess::waitForOutput(const std::string& text, std::size_t times,
                                  std::chrono::milliseconds timeout) {
  const auto found = [&] {
    std::size_t n = 0;
    // Occurrences may overlap because the search resumes one character past each match: "aa" is
    // found twice in "aaa".
    for (std::size_t at = 0; (at = output_.find(text, at)) != std::string::npos; ++at) ++n;
    return n >= times;
  };
  std::unique_lock lock(mutex_);
  // The wait also ends when output has ended, and the result is checked again after it, so a
  // timeout and an ended stream both give the true count.
  changed_.wait_for(lock, timeout, [&] { return found() || outputEnded_; });
  return found();
}

void DaemonProcess::readErrors(int descriptor) {
  std::string pending;
  char buffer[4096];
  for (;;) {
    {
      const std::lock_guard lock(mutex_);
      // Idle is set only here, just before blocking in poll. It is cleared before read, so an idle
      // reader holds no bytes that are not yet in lines_ or pending.
      errorsIdle_ = true;
      changed_.notify_all();
    }
    // Bytes leave the pipe only once the reader is marked busy (see waitUntilRunning).
    pollfd readable{descriptor, POLLIN, 0};
    if (::poll(&readable, 1, -1) < 0 && errno != EINTR) break;
    {
      const std::lock_guard lock(mutex_);
      errorsIdle_ = false;
    }
    const ssize_t got = ::read(descriptor, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    pending.append(buffer, static_cast<std::size_t>(got));
    std::size_t newline;
    std::vector<std::string> complete;
    // Only complete lines are published. A trailing fragment waits in pending for its newline, or
    // for end of file.
    while ((newline = pending.find('\n')) != std::string::npos) {
      complete.push_back(pending.substr(0, newline));
      pending.erase(0, newline + 1);
    }
    if (!complete.empty()) {
      const std::lock_guard lock(mutex_);
      lines_.insert(lines_.end(), complete.begin(), complete.end());
      changed_.notify_all();
    }
  }
  const std::lock_guard lock(mutex_);
  // A last line without a newline still counts as a line once the log ends.
  if (!pending.empty()) lines_.push_back(pending);
  errorsEnded_ = true;
  errorsIdle_ = false;
  ::close(descriptor);
  changed_.notify_all();
}

bool DaemonProcess::waitUntilRunning(std::chrono::milliseconds timeout) {
  // The kernel announces no change of signal dispositions, so look at them every few
  // milliseconds, within the bound.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    // A daemon that has already ended cannot become running, so the poll stops early.
    if (hasExited()) break;
    if (catchesBothSignals(pid_)) {
      // What the daemon logged on its way there is in the pipe or in lines_: read once the
      // reader waits with the pipe empty.
      std::unique_lock lock(mutex_);
      // When errorsEnded_ is true the predicate never touches the descriptor. readErrors closes it
      // under the same lock, so a closed descriptor is never queried.
      const bool read = changed_.wait_until(lock, deadline, [&] {
        int unread = 0;
        return errorsEnded_ || (errorsIdle_ && ::ioctl(errorsDescriptor_, FIONREAD, &unread) == 0 &&
                                unread == 0);
      });
      if (read) return true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  printLogOfFailedStart();
  return false;
}

void DaemonProcess::printLogOfFailedStart() {
  // The log is the only account of why a daemon did not come up, and it goes with the test's
  // temporary directory: the test's own output keeps it. A daemon that ended has its whole log
  // read shortly.
  const bool exited = hasExited();
  std::unique_lock lock(mutex_);
  // A daemon that ended has closed its pipe, so waiting up to five seconds for the reader to
  // finish puts the whole log in lines_.
  if (exited) changed_.wait_for(lock, std::chrono::seconds(5), [&] { return errorsEnded_; });
  std::cerr << "zrb-gatewayd (pid " << pid_ << ") "
            << (exited ? "ended before it was running" : "was not running within the wait")
            << "; its log so far:\n";
  for (const std::string& line : lines_) std::cerr << "  " << line << "\n";
}

bool DaemonProcess::waitForLine(const std::string& text, std::size_t times,
                                std::chrono::milliseconds timeout) {
  const auto found = [&] {
    std::size_t n = 0;
    // Each line counts once, however often it holds the text.
    for (const std::string& line : lines_) n += line.find(text) != std::string::npos;
    return n >= times;
  };
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, timeout, [&] { return found() || errorsEnded_; });
  return found();
}

void DaemonProcess::signal(int number) const {
  // After reaping, the pid may belong to another process, so no signal is sent.
  if (pid_ > 0 && !reaped_) ::kill(pid_, number);
}

std::optional<int> DaemonProcess::waitForExit(std::chrono::milliseconds timeout) {
  if (pid_ <= 0) return std::nullopt;
  if (!reaped_) {
    pollfd descriptor{pidfd_, POLLIN, 0};
    // The pidfd becomes readable when the daemon terminates; on a timeout the daemon stays
    // unreaped and the call returns empty.
    if (::poll(&descriptor, 1, static_cast<int>(timeout.count())) != 1) return std::nullopt;
    int status = 0;
    ::waitpid(pid_, &status, 0);
    reaped_ = true;
    // exitCode_ stays empty for a daemon killed by a signal, so such a death reads as no exit.
    if (WIFEXITED(status)) exitCode_ = WEXITSTATUS(status);
    // Joining both readers after the reap makes lines() and output() hold everything the daemon
    // wrote.
    if (reader_.joinable()) reader_.join();
    if (outputReader_.joinable()) outputReader_.join();
  }
  return exitCode_;
}

bool DaemonProcess::hasExited() const {
  if (reaped_) return true;
  pollfd descriptor{pidfd_, POLLIN, 0};
  // A zero timeout makes this a check that never blocks and never reaps.
  return ::poll(&descriptor, 1, 0) == 1;
}

std::vector<std::string> DaemonProcess::lines() const {
  const std::lock_guard lock(mutex_);
  return lines_;
}

std::vector<std::string> DaemonProcess::texts() const {
  std::vector<std::string> result;
  for (const std::string& line : lines()) {
    const std::size_t bracket = line.find(" [");
    // "INFO [daemon] Started" gives "Started"; "] " is searched only after " [", so a bracket
    // earlier in the line is not taken.
    const std::size_t close = line.find("] ", bracket == std::string::npos ? 0 : bracket);
    result.push_back(
        bracket == std::string::npos || close == std::string::npos ? line : line.substr(close + 2));
  }
  return result;
}

std::size_t DaemonProcess::count(const std::string& text) const {
  std::size_t found = 0;
  for (const std::string& line : lines()) found += line.find(text) != std::string::npos;
  return found;
}

std::string DaemonProcess::output() const {
  const std::lock_guard lock(mutex_);
  return output_;
}

}  // namespace zrb::core::testing
