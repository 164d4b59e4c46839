#pragma once
// The daemon's two signals: SIGUSR1 asks for the orderly shutdown, SIGUSR2 for the I/O log dump.
// The handlers only set a lock-free flag (all that is safe in a signal handler); the main loop
// polls the flags. Process-wide by nature: signals are.

namespace zrb::core {

void handleShutdownSignal(int signal);
void handleIOLogSignal(int signal);

// Installs both handlers; until then both signals keep their default action.
void installDaemonSignalHandlers();

bool isShutdownRequested();
// True once per request: reading clears it.
bool takeIOLogRequest();

}  // namespace zrb::core
