/*
 * For each multiplexed extension, creates a message stream and hands its first message to a
 * TargetMessageReceiveHandler. That handler shares this object's ACL holder, user id, prohibited
 * list and target limit. A new ACL entry reaches those handlers through the shared holder.
 */
#include "gateway/admission/AsyncSocketClientConnectionHandler.h"

#include "gateway/extension/TargetMessageReceiveHandler.h"
#include "quarn/io/yamux/StreamFactory.h"
#include "shared/exception/IllegalArgumentException.h"

namespace zrb::core {

AsyncSocketClientConnectionHandler::AsyncSocketClientConnectionHandler(
    const std::shared_ptr<quarn::io::IIOContext>& context, std::shared_ptr<acl::IUserACL> userACL,
    std::string userId, std::shared_ptr<const ProhibitedAddressManager> prohibited,
    std::shared_ptr<TargetConnectionLimit> targetLimit)
    : context_(context),
      userACL_(std::make_shared<UserACLHolder>(userACL)),
      userId_(std::move(userId)),
      prohibited_(std::move(prohibited)),
      targetLimit_(std::move(targetLimit)) {
  // Checked after the members are set, so the holder is built even around a null entry and is then
  // discarded with the exception.
  if (!userACL) throw exception::IllegalArgumentException("acl cannot be null");
  if (!context) throw exception::IllegalArgumentException("IO context cannot be null");
  // Tests the members, because the moved-from parameters are empty by now.
  if (!prohibited_) {
    throw exception::IllegalArgumentException("prohibited address manager cannot be null");
  }
  if (!targetLimit_) {
    throw exception::IllegalArgumentException("target connection limit cannot be null");
  }
}

AsyncSocketClientConnectionHandler::~AsyncSocketClientConnectionHandler() = default;

void AsyncSocketClientConnectionHandler::handleExtension(
    std::shared_ptr<quarn::io::IMultiplexExtension> extension) {
  auto messages = quarn::io::StreamFactory::messageStream(extension->getStream());
  // Attaches the stream to the extension before receiving starts.
  extension->setExtensionData(quarn::io::StreamFactory::createMultiplexExtensionData(messages));
  // The handler gets the holder itself, not the current entry, so a later setUserACL changes the
  // decision for first messages not yet handled.
  messages->receive(std::make_shared<TargetMessageReceiveHandler>(
      context_, extension, messages, userACL_, userId_, prohibited_, targetLimit_));
}

void AsyncSocketClientConnectionHandler::setUserACL(std::shared_ptr<acl::IUserACL> userACL) {
  userACL_->set(std::move(userACL));
}

bool AsyncSocketClientConnectionHandler::setUserACL(std::shared_ptr<acl::IUserACL> userACL,
                                                    std::uint64_t generation) {
  // The generation comparison is done by the holder; this only passes its answer on.
  return userACL_->set(std::move(userACL), generation);
}

}  // namespace zrb::core
