#pragma once
// Creates TCP servers and outgoing TCP connections. Stateless; any thread.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "quarn/io/net/IAsyncClientConnectionHandler.h"
#include "quarn/io/net/IAsyncSocketConnection.h"
#include "quarn/io/net/IAsyncSocketConnectionHandler.h"
#include "quarn/io/net/IAsyncSocketServer.h"
#include "quarn/io/net/IIOContext.h"
#include "quarn/io/net/IMultiplexExtension.h"
#include "quarn/io/net/SocketOptions.h"

namespace quarn::io {

class SocketFactory {
 public:
  // A server, not yet started, listening on each local address of `addresses` (address literals)
  // and `port`; an empty list means all interfaces (IPv6 with IPv4-mapped addresses, or IPv4
  // alone where IPv6 is off). Accepted streams run on `context` and get `options`; `handler`
  // is called there. When `acceptContext` is given, the accept loop runs on it instead of on
  // `context`. Raises IllegalArgumentException for null arguments or an address that is not a
  // literal.
  static std::shared_ptr<IAsyncSocketServer> createAsyncSocketServer(
      const std::shared_ptr<IIOContext>& context,
      std::shared_ptr<IAsyncClientConnectionHandler> handler,
      const std::vector<std::string>& addresses, std::uint16_t port, const SocketOptions& options,
      const std::shared_ptr<IIOContext>& acceptContext = nullptr);

  // Starts resolving `host` and connecting to `port` (every resolved address in turn, within the
  // options' connect limit for the whole attempt); the handler is called once on `context`,
  // never inside this call (not even when the socket cannot be created).
  // The returned connection owns the stream once connected.
  // With `servedExtension` (an extension of an exchange on `context`), the attempt and the stream
  // it makes run their handlers (connect, reads, writes, time limits, close) where the
  // extension's run, one at a time with those of the extension's whole connection: a socket
  // that serves one extension then needs neither a hop nor a lock to pass bytes to it. Without
  // one, or for an extension of another context or not of this layer, the socket gets a strand
  // of its own. Only the strand is taken: the extension is not held.
  static std::shared_ptr<IAsyncSocketConnection> createAsyncSocketConnection(
      const std::shared_ptr<IIOContext>& context, const std::string& host, std::uint16_t port,
      std::shared_ptr<IAsyncSocketConnectionHandler> handler, const SocketOptions& options,
      const std::shared_ptr<IMultiplexExtension>& servedExtension = nullptr);

  // The same for a host whose addresses the caller already has (address literals, such as
  // those a check of the resolved addresses let through): they are tried in the given order,
  // within the options' connect limit for them all, and nothing is resolved. An empty list fails
  // with address_not_available. Raises IllegalArgumentException for a text that is not an
  // address literal, as for the null arguments.
  static std::shared_ptr<IAsyncSocketConnection> createAsyncSocketConnectionToAddresses(
      const std::shared_ptr<IIOContext>& context, const std::vector<std::string>& addresses,
      std::uint16_t port, std::shared_ptr<IAsyncSocketConnectionHandler> handler,
      const SocketOptions& options,
      const std::shared_ptr<IMultiplexExtension>& servedExtension = nullptr);
};

}  // namespace quarn::io
