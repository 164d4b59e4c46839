#pragma once
// A TCP listener made by SocketFactory::createAsyncSocketServer. Owned by its creator through
// shared_ptr; start and stop may be called from any thread.

#include <cstdint>
#include <memory>

namespace quarn::io {

class UnfinishedConnectionLimit;

class IAsyncSocketServer {
 public:
  virtual ~IAsyncSocketServer() = default;

  // Binds and starts accepting. Raises quarn::exception::IOException when an address cannot be
  // bound (port in use, address not local) and quarn::exception::IllegalStateException when the
  // server was started before.
  virtual void start() = 0;

  // Stops accepting and closes the listening sockets; connections already accepted go on, and
  // are still handed to the handler while the server lives. Idempotent; the destructor does it
  // too.
  virtual void stop() = 0;

  virtual bool isRunning() const = 0;

  // Admits every connection accepted from now on to `limit` with its source address, before
  // the handler gets it, so that unfinished connections stay within the limit's caps (the
  // handler tells the limit when one has finished). Null: no limit. Any thread.
  virtual void limitUnfinishedConnections(std::shared_ptr<UnfinishedConnectionLimit> limit) = 0;

  // The bound port (useful after starting with port 0); 0 before start.
  virtual std::uint16_t getPort() const = 0;
};

}  // namespace quarn::io
