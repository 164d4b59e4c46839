#include "gateway/daemon/DaemonSignals.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

#include "quarn/exception/Exceptions.h"

namespace zrb::core {

namespace {

std::atomic<bool> shutdownRequested{false};
std::atomic<bool> ioLogRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free);

sigset_t daemonSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGUSR1);
  sigaddset(&set, SIGUSR2);
  return set;
}

void install(int signal, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  // Interrupted system calls resume, so that no thread of the platform sees EINTR because of us.
  action.sa_flags = SA_RESTART;
  if (::sigaction(signal, &action, nullptr) != 0) {
    throw quarn::exception::IOException(std::string("Cannot install signal handler: ") +
                                        std::strerror(errno));
  }
}

}  // namespace

void handleShutdownSignal(int /*signal*/) { shutdownRequested.store(true); }

void handleIOLogSignal(int /*signal*/) { ioLogRequested.store(true); }

void blockDaemonSignals() {
  const sigset_t set = daemonSignals();
  const int failed = ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
  if (failed != 0) {
    throw quarn::exception::IOException(std::string("Cannot block the daemon's signals: ") +
                                        std::strerror(failed));
  }
}

void waitForDaemonSignals(std::chrono::milliseconds duration) {
  sigset_t during;
  ::pthread_sigmask(SIG_SETMASK, nullptr, &during);
  sigdelset(&during, SIGUSR1);
  sigdelset(&during, SIGUSR2);
  const auto end = std::chrono::steady_clock::now() + duration;
  for (;;) {
    const auto left = end - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
    const timespec timeout{
        static_cast<time_t>(seconds.count()),
        static_cast<long>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(left - seconds).count())};
    // A signal ends ppoll with EINTR after its handler ran: wait out the rest.
    if (::ppoll(nullptr, 0, &timeout, &during) == -1 && errno != EINTR) return;
  }
}

void installDaemonSignalHandlers() {
  // A signal that came while the daemon started (it waited, blocked) gets the default action it
  // had then: the process ends, as it would have at once had the signal not been blocked.
  sigset_t pending;
  sigemptyset(&pending);
  ::sigpending(&pending);
  for (const int signal : {SIGUSR1, SIGUSR2}) {
    if (sigismember(&pending, signal) == 1) {
      sigset_t one;
      sigemptyset(&one);
      sigaddset(&one, signal);
      ::pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    }
  }
  install(SIGUSR1, handleShutdownSignal);
  install(SIGUSR2, handleIOLogSignal);
}

bool isShutdownRequested() { return shutdownRequested.load(); }

bool takeIOLogRequest() { return ioLogRequested.exchange(false); }

}  // namespace zrb::core
