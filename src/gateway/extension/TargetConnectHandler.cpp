/*
 * Finishes one target connect for an extension. It checks three things in order: that the
 * extension still lives, that the connect succeeded, and that the extension's stream is still
 * open. Only when all three hold does it hand both streams to a new Relay through
 * ReadHandler::startRelay. Each failure path logs the host after clientTextForLog and closes
 * whichever stream it can reach, so no stream is left open without a partner.
 */
#include "gateway/extension/TargetConnectHandler.h"

#include <exception>

#include "gateway/common/ClientTextForLog.h"
#include "gateway/relay/ReadHandler.h"
#include "gateway/relay/Relay.h"
#include "quarn/logging/Logger.h"

namespace zrb::core {

using quarn::logging::Logger;

TargetConnectHandler::TargetConnectHandler(std::weak_ptr<quarn::io::IMultiplexExtension> extension,
                                           std::string host, std::uint16_t port,
                                           std::string userId)
    : extension_(std::move(extension)),
      host_(std::move(host)),
      port_(port),
      userId_(std::move(userId)) {}

void TargetConnectHandler::socketConnected(
    const quarn::io::ErrorCode& error, std::shared_ptr<quarn::io::IAsyncTimeoutStream> target) {
  const std::string host = clientTextForLog(host_);
  auto extension = extension_.lock();
  // With the extension gone there is no client stream to close. Only the target is closed, and it
  // may be null after a failed connect.
  if (!extension) {
    Logger::logFormattedMessage(Logger::kError,
                                "Connection to target '%s:%u' for user [%s] failed: extension "
                                "has expired",
                                host.c_str(), static_cast<unsigned>(port_), userId_.c_str());
    if (target) target->close();
    return;
  }
  auto stream = extension->getStream();
  // On a connect error, the client's extension stream is closed, which ends that extension.
  if (error) {
    const std::string message = error.message();
    Logger::logFormattedMessage(Logger::kError,
                                "Connection to target '%s:%u' for user [%s] failed: %s",
                                host.c_str(), static_cast<unsigned>(port_), userId_.c_str(),
                                message.c_str());
    stream->close();
    return;
  }
  if (!stream->isOpen()) {
    // Closed while connecting (by the client, the end of the exchange or a new ACL).
    target->close();
    return;
  }
  // If starting the relay throws, both streams are closed so that neither stays open without a
  // relay.
  try {
    ReadHandler::startRelay(std::make_shared<Relay>(extension, target, userId_));
  } catch (const std::exception& e) {
    Logger::logFormattedMessage(Logger::kError,
                                "Connection to target '%s:%u' for user [%s] failed, exception "
                                "on read: %s",
                                host.c_str(), static_cast<unsigned>(port_), userId_.c_str(),
                                e.what());
    stream->close();
    target->close();
  }
}

}  // namespace zrb::core
