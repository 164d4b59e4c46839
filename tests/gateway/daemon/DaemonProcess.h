#pragma once
// The built zrb-gatewayd as a child process: its own working directory and environment, its
// standard error (the log) read line by line as it comes, and its standard output (the I/O log
// dumps) as it comes. Every wait is bounded; a daemon still running when the object goes is
// killed.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zrb::core::testing {

inline constexpr std::chrono::milliseconds kDaemonWait{30000};

class DaemonProcess {
 public:
  // `environment` entries ("NAME=value") are added to this process's environment; the daemon
  // starts with `blockedSignals` blocked, as a parent that blocks them would leave it. With a
  // `launcher` (a command, found on the PATH, and its arguments), that command is started with
  // the daemon's path and arguments after its own, and must exec the daemon in its place.
  DaemonProcess(const std::vector<std::string>& args, const std::string& workingDirectory,
                const std::vector<std::string>& environment = {},
                const std::vector<int>& blockedSignals = {},
                const std::vector<std::string>& launcher = {});
  ~DaemonProcess();
  DaemonProcess(const DaemonProcess&) = delete;
  DaemonProcess& operator=(const DaemonProcess&) = delete;

  pid_t pid() const { return pid_; }

  // Waits until the daemon has installed its handlers for SIGUSR1 and SIGUSR2, which it does
  // once both endpoints listen, and every line it logged before is read. False when it ended or
  // the wait ran out first; the daemon's log so far then goes to standard error.
  bool waitUntilRunning(std::chrono::milliseconds timeout = kDaemonWait);
  // Waits until `times` log lines contain `text`.
  bool waitForLine(const std::string& text, std::size_t times = 1,
                   std::chrono::milliseconds timeout = kDaemonWait);
  void signal(int number) const;
  // The exit status, or empty when the daemon did not exit by itself within the wait (or died
  // of a signal).
  std::optional<int> waitForExit(std::chrono::milliseconds timeout = kDaemonWait);
  bool hasExited() const;

  // The log lines so far, whole.
  std::vector<std::string> lines() const;
  // The text of each log line (after "[category] "); lines without a prefix as they are.
  std::vector<std::string> texts() const;
  std::size_t count(const std::string& text) const;
  std::string output() const;
  // Waits until standard output holds `text` `times` times.
  bool waitForOutput(const std::string& text, std::size_t times = 1,
                     std::chrono::milliseconds timeout = kDaemonWait);

 private:
  void printLogOfFailedStart();
  void readErrors(int descriptor);
  void readOutput(int descriptor);

  pid_t pid_ = -1;
  int pidfd_ = -1;
  bool reaped_ = false;
  std::optional<int> exitCode_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;  // guarded by mutex_
  bool errorsEnded_ = false;        // guarded by mutex_
  // The log reader waits for more with every byte before it in lines_; guarded by mutex_, as is
  // the reader's descriptor while the log has not ended.
  bool errorsIdle_ = false;
  int errorsDescriptor_ = -1;
  std::string output_;              // guarded by mutex_
  bool outputEnded_ = false;        // guarded by mutex_
  std::thread reader_;
  std::thread outputReader_;
};

}  // namespace zrb::core::testing
