/*
 * Builds the SIGTERM and SIGINT set afresh in each call, so that blockStopSignals masks exactly
 * the set that waitForStopSignal later takes with sigwait.
 */
#include "StopSignals.h"

#include <pthread.h>
#include <signal.h>

namespace zrb::testpeer {
namespace {

sigset_t stopSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  return signals;
}

}  // namespace

void blockStopSignals() {
  const sigset_t signals = stopSignals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

int waitForStopSignal() {
  const sigset_t signals = stopSignals();
  int received = 0;
  sigwait(&signals, &received);
  return received;
}

}  // namespace zrb::testpeer
