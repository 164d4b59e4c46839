#include "gateway/daemon/DaemonSignals.h"

#include <signal.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include "quarn/exception/Exceptions.h"

namespace zrb::core {

namespace {

std::atomic<bool> shutdownRequested{false};
std::atomic<bool> ioLogRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free);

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

void installDaemonSignalHandlers() {
  install(SIGUSR1, handleShutdownSignal);
  install(SIGUSR2, handleIOLogSignal);
}

bool isShutdownRequested() { return shutdownRequested.load(); }

bool takeIOLogRequest() { return ioLogRequested.exchange(false); }

}  // namespace zrb::core
