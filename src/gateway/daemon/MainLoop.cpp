/*
 * Runs the daemon on the main thread. runMainLoop starts the client endpoint, the KVR endpoint on
 * the next port and the ACL updates, and only then installs the signal handlers. It then wakes
 * every half second to check the shutdown flag, the status timer and the I/O log request. Once
 * shutdown is requested, shutDown stops the ACL updates, then the KVR endpoint, then the client
 * endpoint, and waits for the client connections to finish.
 */
#include "gateway/daemon/MainLoop.h"

#include <chrono>
#include <cstdio>
#include <string>

#include "gateway/daemon/DaemonSignals.h"
#include "quarn/base/TimeUtil.h"
#include "quarn/io/net/IOContextFactory.h"
#include "quarn/logging/Logger.h"

namespace zrb::core {

using quarn::logging::Logger;

namespace {

void info(const char* text) { Logger::logMessage(Logger::kInfo, text); }

void shutDown(vyt::ZRBMainControllerVYT& controller) {
  info("Triggering graceful shutdown...");
  info("Start graceful shutdown");
  controller.getACLRetriever()->stop();
  info("ACL update stopped.");
  controller.stopKvrServer();
  info("KVR endpoint stopped.");
  controller.stopClientServer();
  info("Client endpoint stopped.");
  info("Waiting for all client connections to finish...");
  controller.waitForConnections();
  info("Shutting down");
}

}  // namespace

void runMainLoop(const std::shared_ptr<vyt::ZRBMainControllerVYT>& controller, std::uint16_t port,
                 std::uint32_t aclUpdateIntervalSeconds,
                 std::uint32_t ioStatusPrintIntervalSeconds) {
  controller->startClientServer(port);
  // The KVR endpoint listens on the port after the client one; e.g. 8443 gives 8444.
  controller->startKvrServer(static_cast<std::uint16_t>(port + 1));
  controller->getACLRetriever()->start(aclUpdateIntervalSeconds);
  installDaemonSignalHandlers();

  quarn::base::TimeStamp lastStatus = quarn::base::TimeUtil::getCurrentUTCTime(1);
  // Widened to 64 bits before multiplying, so the product cannot overflow; e.g. 60 seconds gives
  // 60000.
  const std::int64_t statusLimitMs = static_cast<std::int64_t>(ioStatusPrintIntervalSeconds) * 1000;
  while (!isShutdownRequested()) {
    waitForDaemonSignals(std::chrono::milliseconds(500));
    if (ioStatusPrintIntervalSeconds != 0) {
      const quarn::base::TimeStamp now = quarn::base::TimeUtil::getCurrentUTCTime(1);
      // Checked only at the half-second ticks and with a strict comparison, so a line comes at the
      // first tick after the interval has passed.
      if (now - lastStatus > statusLimitMs) {
        lastStatus = now;
        logIOState(*controller);
      }
    }
    // Taking the request clears it, so several SIGUSR2 between two ticks give a single dump.
    if (takeIOLogRequest()) printIOLog(*controller);
  }
  shutDown(*controller);
}

void logIOState(const vyt::ZRBMainControllerVYT& controller) {
  Logger::logFormattedMessage(Logger::kInfo, "IO state update:\n%s",
                              controller.getIOStateText().c_str());
}

void printIOLog(const vyt::ZRBMainControllerVYT& controller) {
  const std::string time = quarn::base::TimeUtil::getCurrentUTCTime(1).toString();
  std::string text =
      "===================== IO log starts: Time (UTC):" + time + " =====================\n";
  text += controller.getIOStateText();
  text += "\n";
  text += quarn::io::IOContextFactory::getIOThreadLog();
  text += "===================== IO log ends: Time (UTC):" + time + " =====================\n";
  // Written straight to standard output rather than through the logger, so the dump appears
  // whatever log threshold -q set.
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace zrb::core
