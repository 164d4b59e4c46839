#pragma once
// The daemon's two signals: SIGUSR1 asks for the orderly shutdown, SIGUSR2 for the I/O log dump.
// The handlers only set a lock-free flag (all that is safe in a signal handler); the main loop
// reads the flags. Process-wide by nature: signals are.
//
// Both signals stay blocked in every thread, and the main loop takes them only while it waits
// (`waitForDaemonSignals`). A signal sent to the process goes to any thread that does not block
// it, and a worker thread that took one would hold it (a sanitizer defers handlers to the
// thread's next intercepted call, which a long wait may not make); a mask inherited from whoever
// started the daemon would otherwise keep the handlers from ever running.

#include <chrono>

namespace zrb::core {

void handleShutdownSignal(int signal);
void handleIOLogSignal(int signal);

// Called first in main, before any thread starts (threads inherit the mask): from here on both
// signals wait, pending, until the handlers are installed.
void blockDaemonSignals();

// Installs both handlers. A signal already pending (sent during the start) first gets its
// default action, which ends the process: what it would have done had it come unblocked.
void installDaemonSignalHandlers();

// Waits the whole duration, with both signals let through for the wait alone: a signal sent
// before or during the wait runs its handler in this thread, and neither shortens nor lengthens
// the wait.
void waitForDaemonSignals(std::chrono::milliseconds duration);

bool isShutdownRequested();
// True once per request: reading clears it.
bool takeIOLogRequest();

}  // namespace zrb::core
