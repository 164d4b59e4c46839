/*
 * Builds message streams and multiplexed sessions after rejecting null arguments. The gateway and
 * client exchanges differ only in their role and their handler: the gateway requires one for
 * peer-opened extensions, while the client passes nullptr. Both sessions are returned unstarted.
 * Extension data wraps a message stream in a weak reference, so setting it on an extension adds no
 * ownership cycle.
 */
#include "quarn/io/yamux/StreamFactory.h"

#include "quarn/exception/Exceptions.h"
#include "quarn/io/net/MessageStream.h"
#include "quarn/io/yamux/MultiplexSession.h"

namespace quarn::io {
namespace {

// Extension data that names the message stream over an extension. Held weakly: the message
// stream holds the extension's stream, so a shared hold here would make the extension own itself
// until its session ends. A pending receive keeps the message stream alive on its own.
class MessageStreamExtensionData final : public IMultiplexExtensionData {
 public:
  // A null stream yields data whose weak reference is already expired.
  explicit MessageStreamExtensionData(const std::shared_ptr<IAsyncMessageStream>& stream)
      : stream_(stream) {}

 private:
  const std::weak_ptr<IAsyncMessageStream> stream_;
};

// Both exchange kinds share these checks. Context is tested first, so when both arguments are null
// the error names the context.
void checkExchangeArguments(const std::shared_ptr<IIOContext>& context,
                            const std::shared_ptr<IAsyncMessageStream>& messageStream) {
  if (!context) throw quarn::exception::IllegalArgumentException("I/O context cannot be null");
  if (!messageStream) {
    throw quarn::exception::IllegalArgumentException("message stream cannot be null");
  }
}

}  // namespace

std::shared_ptr<IAsyncMessageStream> StreamFactory::messageStream(
    std::shared_ptr<IAsyncStream> stream, std::size_t maxMessageSize) {
  // A null byte stream is rejected before a MessageStream is constructed.
  if (!stream) throw quarn::exception::IllegalArgumentException("stream cannot be null");
  return std::make_shared<MessageStream>(std::move(stream), maxMessageSize);
}

std::shared_ptr<IMultiplexExchange> StreamFactory::createMultiplexExchange(
    const std::shared_ptr<IIOContext>& context, const std::string& name,
    const std::shared_ptr<IAsyncMessageStream>& messageStream,
    std::shared_ptr<IAsyncMultiplexClientConnectionHandler> handler,
    const MultiplexSettings& settings) {
  checkExchangeArguments(context, messageStream);
  // Only the gateway checks the handler, since it receives every extension the peer opens.
  if (!handler) {
    throw quarn::exception::IllegalArgumentException("extension handler cannot be null");
  }
  // context is dereferenced only after checkExchangeArguments has rejected null.
  return std::make_shared<MultiplexSession>(asioContextOf(*context), name, messageStream,
                                            MultiplexSession::Role::kGateway, std::move(handler),
                                            settings);
}

std::shared_ptr<IMultiplexExchange> StreamFactory::createMultiplexClientExchange(
    const std::shared_ptr<IIOContext>& context, const std::string& name,
    const std::shared_ptr<IAsyncMessageStream>& messageStream, const MultiplexSettings& settings) {
  checkExchangeArguments(context, messageStream);
  // The client passes no handler and opens its extensions itself.
  return std::make_shared<MultiplexSession>(asioContextOf(*context), name, messageStream,
                                            MultiplexSession::Role::kClient, nullptr, settings);
}

std::shared_ptr<IMultiplexExtensionData> StreamFactory::createMultiplexExtensionData(
    std::shared_ptr<IAsyncMessageStream> messageStream) {
  // This path does no null check.
  return std::make_shared<MessageStreamExtensionData>(messageStream);
}

}  // namespace quarn::io
