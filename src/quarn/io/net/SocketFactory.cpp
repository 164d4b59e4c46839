#include "quarn/io/net/SocketFactory.h"

#include "quarn/exception/Exceptions.h"
#include "quarn/io/net/AsyncSocketConnection.h"
#include "quarn/io/net/AsyncSocketServer.h"

namespace quarn::io {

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
    std::shared_ptr<IAsyncSocketConnectionHandler> handler, const SocketOptions& options) {
  if (!context) throw quarn::exception::IllegalArgumentException("I/O context cannot be null");
  if (!handler) {
    throw quarn::exception::IllegalArgumentException("connection handler cannot be null");
  }
  auto connection =
      std::make_shared<AsyncSocketConnection>(asioContextOf(*context), host, port, options);
  connection->begin(std::move(handler));
  return connection;
}

}  // namespace quarn::io
