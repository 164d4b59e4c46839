#include "quarn/io/net/SocketFactory.h"

#include "quarn/exception/Exceptions.h"
#include "quarn/io/net/AsyncSocketConnection.h"
#include "quarn/io/net/AsyncSocketServer.h"
#include "quarn/io/net/IHandlerStrand.h"

namespace quarn::io {
namespace {

// The strand of `extension` when it is a stream of this layer on `context`, else a fresh one.
AsioIOContext::Strand strandFor(AsioIOContext& context, const IMultiplexExtension* extension) {
  if (const auto* stranded = dynamic_cast<const IHandlerStrand*>(extension)) {
    const AsioIOContext::Strand& strand = stranded->getStrand();
    if (&strand.get_inner_executor().context() == &context.getAsioContext()) return strand;
  }
  return context.makeStrand();
}

}  // namespace

std::shared_ptr<IAsyncSocketServer> SocketFactory::createAsyncSocketServer(
    const std::shared_ptr<IIOContext>& context,
    std::shared_ptr<IAsyncClientConnectionHandler> handler,
    const std::vector<std::string>& addresses, std::uint16_t port, const SocketOptions& options,
    const std::shared_ptr<IIOContext>& acceptContext) {
  if (!context) throw quarn::exception::IllegalArgumentException("I/O context cannot be null");
  if (!handler) {
    throw quarn::exception::IllegalArgumentException("connection handler cannot be null");
  }
  AsioIOContext& streams = asioContextOf(*context);
  AsioIOContext& accepting = acceptContext ? asioContextOf(*acceptContext) : streams;
  return std::make_shared<AsyncSocketServer>(streams, accepting, std::move(handler), addresses,
                                             port, options);
}

std::shared_ptr<IAsyncSocketConnection> SocketFactory::createAsyncSocketConnection(
    const std::shared_ptr<IIOContext>& context, const std::string& host, std::uint16_t port,
    std::shared_ptr<IAsyncSocketConnectionHandler> handler, const SocketOptions& options,
    const std::shared_ptr<IMultiplexExtension>& servedExtension) {
  if (!context) throw quarn::exception::IllegalArgumentException("I/O context cannot be null");
  if (!handler) {
    throw quarn::exception::IllegalArgumentException("connection handler cannot be null");
  }
  AsioIOContext& asio = asioContextOf(*context);
  auto connection = std::make_shared<AsyncSocketConnection>(
      asio, strandFor(asio, servedExtension.get()), host, port, options);
  connection->begin(std::move(handler));
  return connection;
}

}  // namespace quarn::io
