#include "gateway/extension/TargetMessageReceiveHandler.h"

#include <cstdint>
#include <exception>
#include <string_view>

#include "gateway/common/ClientTextForLog.h"
#include "gateway/extension/TargetConnectHandler.h"
#include "gateway/extension/TargetConnection.h"
#include "gateway/extension/ZRBMultiplexExtensionData.h"
#include "quarn/io/net/SocketOptions.h"
#include "quarn/logging/Logger.h"

namespace zrb::core {

using quarn::logging::Logger;

namespace {

constexpr const char* kAccessCategory = "access-logging";

quarn::io::SocketOptions targetOptions(const TargetSpec& spec) {
  auto options = quarn::io::SocketOptions::withConnectTimeoutInMillis(spec.connectTimeoutMs);
  if (spec.readTimeoutMs != 0) options.setReadTimeoutInMillis(spec.readTimeoutMs);
  if (spec.writeTimeoutMs != 0) options.setWriteTimeoutInMillis(spec.writeTimeoutMs);
  // Relayed bytes leave at once, as they would on a direct connection.
  options.setEnableTcpNoDelay(quarn::io::SocketOptions::kEnabled);
  // The socket's buffer sizes come with its slot of the target connection limit.
  return options;
}

void logExpired(const std::string& userId) {
  Logger::logFormattedMessage(Logger::kError,
                              "Error receiving target message for user [%s]: extension has "
                              "expired",
                              userId.c_str());
}

}  // namespace

TargetMessageReceiveHandler::TargetMessageReceiveHandler(
    std::weak_ptr<quarn::io::IIOContext> context,
    std::weak_ptr<quarn::io::IMultiplexExtension> extension,
    std::shared_ptr<quarn::io::IAsyncMessageStream> messages,
    std::shared_ptr<const UserACLHolder> userACL, std::string userId,
    std::shared_ptr<const ProhibitedAddressManager> prohibited,
    std::shared_ptr<TargetConnectionLimit> targetLimit)
    : context_(std::move(context)),
      extension_(std::move(extension)),
      messages_(std::move(messages)),
      userACL_(std::move(userACL)),
      userId_(std::move(userId)),
      prohibited_(std::move(prohibited)),
      targetLimit_(std::move(targetLimit)) {}

void TargetMessageReceiveHandler::messageReceived(const quarn::io::ErrorCode& error) {
  messages_.reset();
  auto extension = extension_.lock();
  if (!extension) {
    logExpired(userId_);
    return;
  }
  auto stream = extension->getStream();
  if (error) {
    const std::string message = error.message();
    Logger::logFormattedMessage(Logger::kError,
                                "Error receiving target message for user [%s]: %s (%d)",
                                userId_.c_str(), message.c_str(), error.value());
    stream->close();
    return;
  }
  try {
    const TargetSpec spec = parseTargetSpec(
        std::string_view(reinterpret_cast<const char*>(buffer_.data()), buffer_.size()));
    auto context = context_.lock();
    if (!context) {
      endForEndedContext();
      return;
    }
    auto connection = TargetConnection::create(context, spec.port, targetOptions(spec), extension_);
    // Held by the extension's data alone: when the extension goes, a lookup still pending is
    // withdrawn. It keeps this handler, which the lookup's callback holds only weakly.
    auto lookupTicket = std::make_shared<LookupTicket>(shared_from_this());
    extension->setExtensionData(std::make_shared<ZRBMultiplexExtensionData>(
        connection, spec.host, spec.port, lookupTicket));
    if (auto screening = prohibited_->screenWithoutLookup(spec.host)) {
      decide(spec, connection, *screening);
      return;
    }
    // A name that none of the user's rules can match is never looked up: the lookup would let
    // the user make the gateway resolve names of its choosing.
    if (auto userACL = userACL_->get();
        !userACL || !userACL->isAccessAllowed(spec.host, spec.port)) {
      deny(spec, "ACL");
      return;
    }
    auto open = [weak = extension_] {
      const auto locked = weak.lock();
      const auto current = locked ? locked->getStream() : nullptr;
      return current && current->isOpen();
    };
    ProhibitedAddressManager::LookupOwner owner{userId_, std::move(open), std::move(lookupTicket)};
    // The lookup context hands everything over to the client I/O thread (moved, so that nothing
    // of this extension is released on the lookup context while the extension lives). Weak: a
    // pending lookup must not keep the manager (which this handler holds) alive.
    prohibited_->screenAsync(
        spec.host, std::move(owner),
        [weak = weak_from_this(), spec, connection](TargetScreening screening) mutable {
          auto self = weak.lock();
          if (!self) return;
          auto context = self->context_.lock();
          if (!context) {
            self->endForEndedContext();
            return;
          }
          context->post([self = std::move(self), spec = std::move(spec),
                         connection = std::move(connection), screening = std::move(screening)] {
            if (!screening.dropped) self->decide(spec, connection, screening);
          });
        });
  } catch (const std::exception& e) {
    const std::string text = clientTextForLog(e.what());
    Logger::logFormattedMessage(Logger::kError, "Error processing target message for user [%s]: %s",
                                userId_.c_str(), text.c_str());
    stream->close();
  }
}

void TargetMessageReceiveHandler::endForEndedContext() const {
  Logger::logFormattedMessage(Logger::kError,
                              "Error processing target message for user [%s]: the client I/O "
                              "context has ended",
                              userId_.c_str());
  if (auto extension = extension_.lock()) extension->getStream()->close();
}

void TargetMessageReceiveHandler::decide(const TargetSpec& spec,
                                         const std::shared_ptr<TargetConnection>& connection,
                                         const TargetScreening& screening) {
  auto extension = extension_.lock();
  if (!extension) {
    logExpired(userId_);
    return;
  }
  auto stream = extension->getStream();
  try {
    std::string reason;
    if (!isTargetAccessAllowed(spec, screening, reason)) {
      // Nothing left for a new ACL to withdraw.
      extension->setExtensionData(nullptr);
      stream->close();
      return;
    }
    connectToTarget(spec, connection, screening, extension);
  } catch (const std::exception& e) {
    const std::string text = clientTextForLog(e.what());
    Logger::logFormattedMessage(Logger::kError, "Error processing target message for user [%s]: %s",
                                userId_.c_str(), text.c_str());
    stream->close();
  }
}

void TargetMessageReceiveHandler::deny(const TargetSpec& spec, const char* reason) {
  auto extension = extension_.lock();
  if (!extension) return;
  logDenied(spec, reason);
  // Nothing left for a new ACL to withdraw.
  extension->setExtensionData(nullptr);
  extension->getStream()->close();
}

void TargetMessageReceiveHandler::logDenied(const TargetSpec& spec, const char* reason) const {
  const std::string host = clientTextForLog(spec.host);
  Logger::logFormattedMessageForCategory(
      kAccessCategory, Logger::kInfo, "User [%s] requested '%s:%u': access denied (%s)",
      userId_.c_str(), host.c_str(), static_cast<unsigned>(spec.port), reason);
}

bool TargetMessageReceiveHandler::isTargetAccessAllowed(const TargetSpec& spec,
                                                        const TargetScreening& screening,
                                                        std::string& reason) const {
  const std::string host = clientTextForLog(spec.host);
  reason.clear();
  if (screening.prohibited) {
    Logger::logFormattedMessage(Logger::kWarning,
                                "Access to %s is prohibited statically. ACL check skipped.",
                                host.c_str());
    reason = "prohibited statically";
  } else if (auto userACL = userACL_->get();
             !userACL || !userACL->isAccessAllowed(spec.host, spec.port)) {
    reason = "ACL";
  }
  if (!reason.empty()) {
    logDenied(spec, reason.c_str());
    return false;
  }
  Logger::logFormattedMessageForCategory(
      kAccessCategory, Logger::kInfo, "User [%s] requested '%s:%u': access granted",
      userId_.c_str(), host.c_str(), static_cast<unsigned>(spec.port));
  return true;
}

void TargetMessageReceiveHandler::connectToTarget(
    const TargetSpec& spec, const std::shared_ptr<TargetConnection>& connection,
    const TargetScreening& screening,
    const std::shared_ptr<quarn::io::IMultiplexExtension>& extension) {
  auto stream = extension->getStream();
  if (screening.addresses.empty()) {
    const std::string host = clientTextForLog(spec.host);
    const std::string lookupError = clientTextForLog(screening.lookupError);
    Logger::logFormattedMessage(
        Logger::kError, "Connection to target '%s:%u' for user [%s] failed: %s", host.c_str(),
        static_cast<unsigned>(spec.port), userId_.c_str(), lookupError.c_str());
    stream->close();
    return;
  }
  if (!stream->isOpen()) return;  // closed meanwhile: by the client or by a new ACL
  auto admission = targetLimit_->tryAcquire(userId_);
  if (!admission.slot) {
    // The line a failed connect writes, but at most once per interval with the number of
    // refusals since: a user at its cap may open extensions as fast as it likes.
    if (admission.refusalsToReport > 0) {
      const std::string host = clientTextForLog(spec.host);
      Logger::logFormattedMessage(
          Logger::kError,
          "Connection to target '%s:%u' for user [%s] failed: target connection limit reached "
          "(%zu %s), %llu refused since the last report",
          host.c_str(), static_cast<unsigned>(spec.port), userId_.c_str(), admission.maximum,
          admission.refusedBy, static_cast<unsigned long long>(admission.refusalsToReport));
    }
    stream->close();
    return;
  }
  connection->start(
      screening.addresses,
      std::make_shared<TargetConnectHandler>(extension, spec.host, spec.port, userId_),
      std::move(admission.slot));
}

}  // namespace zrb::core
