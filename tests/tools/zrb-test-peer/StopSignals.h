#pragma once
// SIGTERM and SIGINT for the test and benchmark servers: blocked in every thread (call first, on
// the main thread, before any other thread starts), so that they are taken by waitForStopSignal
// and never by a handler on a worker thread. SIGPIPE is ignored: a peer that goes away is an
// error of the write, not the end of the process.

namespace zrb::testpeer {

void blockStopSignals();

// Waits for SIGTERM or SIGINT and returns it.
int waitForStopSignal();

}  // namespace zrb::testpeer
