/*
 * Builds TCP servers and outgoing TCP connections. Each method first checks its arguments, then
 * turns the generic I/O context into its Asio context with asioContextOf. Servers get a stream
 * context and an accept context. Outgoing connections are built on a strand, either borrowed from
 * a served extension or made fresh, and are started with their handler before the caller gets
 * them. Address lists are parsed in full before anything starts.
 */
#include "quarn/io/net/SocketFactory.h"

#include <boost/asio/ip/address.hpp>

#include "quarn/exception/Exceptions.h"
#include "quarn/io/net/AsyncSocketConnection.h"
#include "quarn/io/net/AsyncSocketServer.h"
#include "quarn/io/net/IHandlerStrand.h"

namespace quarn::io {
namespace {

// The strand of `extension` when it is a stream of this layer on `context`, else a fresh one.
AsioIOContext::Strand strandFor(AsioIOContext& context, const IMultiplexExtension* extension) {
  // dynamic_cast of a null pointer yields null, so a call without an extension falls through to a
  // fresh strand.
  if (const auto* stranded = dynamic_cast<const IHandlerStrand*>(extension)) {
    const AsioIOContext::Strand& strand = stranded->getStrand();
    // The strand is shared only when its inner executor belongs to this very Asio io_context; a
    // stream of this layer on another context gets a strand of its own. The strand is returned by
    // value, so the extension itself is not kept.
    if (&strand.get_inner_executor().context() == &context.getAsioContext()) return strand;
  }
  return context.makeStrand();
}

// Takes a bool rather than the handler, so one check serves both the server's and the connection's
// handler types.
void checkArguments(const std::shared_ptr<IIOContext>& context, bool hasHandler) {
  if (!context) throw quarn::exception::IllegalArgumentException("I/O context cannot be null");
  if (!hasHandler) {
    throw quarn::exception::IllegalArgumentException("connection handler cannot be null");
  }
}

// Starts a connection to `target` (a host text or a list of addresses) and `port`.
template <typename Target>
std::shared_ptr<IAsyncSocketConnection> startConnection(
    const std::shared_ptr<IIOContext>& context, Target target, std::uint16_t port,
    std::shared_ptr<IAsyncSocketConnectionHandler> handler, const SocketOptions& options,
    const IMultiplexExtension* servedExtension) {
  AsioIOContext& asio = asioContextOf(*context);
  auto connection = std::make_shared<AsyncSocketConnection>(asio, strandFor(asio, servedExtension),
                                                            std::move(target), port, options);
  // The handler reaches the connection only through begin, after construction and strand choice
  // are done.
  connection->begin(std::move(handler));
  return connection;
}

}  // namespace

std::shared_ptr<IAsyncSocketServer> SocketFactory::createAsyncSocketServer(
    const std::shared_ptr<IIOContext>& context,
    std::shared_ptr<IAsyncClientConnectionHandler> handler,
    const std::vector<std::string>& addresses, std::uint16_t port, const SocketOptions& options,
    const std::shared_ptr<IIOContext>& acceptContext) {
  checkArguments(context, handler != nullptr);
  AsioIOContext& streams = asioContextOf(*context);
  // Without an accept context, accepting and the accepted streams share one Asio context.
  AsioIOContext& accepting = acceptContext ? asioContextOf(*acceptContext) : streams;
  return std::make_shared<AsyncSocketServer>(streams, accepting, std::move(handler), addresses,
                                             port, options);
}

std::shared_ptr<IAsyncSocketConnection> SocketFactory::createAsyncSocketConnection(
    const std::shared_ptr<IIOContext>& context, const std::string& host, std::uint16_t port,
    std::shared_ptr<IAsyncSocketConnectionHandler> handler, const SocketOptions& options,
    const std::shared_ptr<IMultiplexExtension>& servedExtension) {
  checkArguments(context, handler != nullptr);
  // Only a raw pointer is passed on, for the strand lookup; the shared_ptr is not stored.
  return startConnection(context, host, port, std::move(handler), options, servedExtension.get());
}

std::shared_ptr<IAsyncSocketConnection> SocketFactory::createAsyncSocketConnectionToAddresses(
    const std::shared_ptr<IIOContext>& context, const std::vector<std::string>& addresses,
    std::uint16_t port, std::shared_ptr<IAsyncSocketConnectionHandler> handler,
    const SocketOptions& options, const std::shared_ptr<IMultiplexExtension>& servedExtension) {
  checkArguments(context, handler != nullptr);
  std::vector<boost::asio::ip::address> parsed;
  for (const std::string& text : addresses) {
    boost::system::error_code error;
    parsed.push_back(boost::asio::ip::make_address(text, error));
    if (error) {
      throw quarn::exception::IllegalArgumentException("Not an IP address to connect to: '" + text +
                                                       "'");
    }
  }
  return startConnection(context, std::move(parsed), port, std::move(handler), options,
                         servedExtension.get());
}

}  // namespace quarn::io
