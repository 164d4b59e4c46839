#pragma once
// The connection to one target: hands the target's checked addresses (never a name, so nothing
// is resolved again behind the prohibited-address check) to the platform's connection, which
// tries each in turn within the connect limit for them all, and reports once to its handler. It
// is made (and recorded on the extension) before the addresses are known, and may be canceled
// before it starts. It owns the connected stream like any IAsyncSocketConnection. The caller's
// slot of the target connection limit counts a descriptor for as long as one may be open: while
// connecting the connection holds it (a failed connect or a cancel gives it back at once); once
// connected, the socket holds it until its descriptor is really closed, which a graceful close
// may delay after the connection has gone.
//
// Ownership: held by shared_ptr (by the extension's data, and by the pending connect, so that a
// connect that completes before the creator has stored the connection still finds it alive).
// Threads: any; the handler runs on a worker thread of the context. The platform's connection,
// and the stream it hands over, run their handlers where those of the extension they serve run,
// so that relaying between the two never crosses threads.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "gateway/extension/TargetConnectionLimit.h"
#include "quarn/io/net/IAsyncSocketConnection.h"
#include "quarn/io/net/IAsyncSocketConnectionHandler.h"
#include "quarn/io/net/IIOContext.h"
#include "quarn/io/net/IMultiplexExtension.h"
#include "quarn/io/net/SocketOptions.h"

namespace zrb::core {

class TargetConnection final : public quarn::io::IAsyncSocketConnection,
                               public std::enable_shared_from_this<TargetConnection> {
 public:
  // Not started. `context` is not owned (it must outlive the connection); nor is `extension`,
  // the one the connection serves (its data usually owns the connection), if any.
  static std::shared_ptr<TargetConnection> create(
      const std::shared_ptr<quarn::io::IIOContext>& context, std::uint16_t port,
      quarn::io::SocketOptions options,
      std::weak_ptr<quarn::io::IMultiplexExtension> extension = {});

  // Starts connecting to `addresses` (address literals) in order; `handler` is called once with
  // the outcome (with an address-not-available error when the list is empty), never inside this
  // call, and before that hears of each socket made for an attempt, as a platform connection's
  // handler does.
  // `slot` is held as said above, and sets the socket's buffer sizes (without one, the options'
  // sizes hold). Called at most once.
  void start(std::vector<std::string> addresses,
             std::shared_ptr<quarn::io::IAsyncSocketConnectionHandler> handler,
             TargetConnectionLimit::Slot slot = {});

  // Releasing the connection closes its stream, as the platform's connections do.
  ~TargetConnection() override;

  void cancel() override;
  std::shared_ptr<quarn::io::IAsyncTimeoutStream> getStream() const override;

  // Private to the implementation (public for make_shared).
  struct Private {};
  TargetConnection(Private, const std::shared_ptr<quarn::io::IIOContext>& context,
                   std::uint16_t port, quarn::io::SocketOptions options,
                   std::weak_ptr<quarn::io::IMultiplexExtension> extension);

 private:
  class Completion;
  void onSocketCreated(int nativeHandle);
  void onConnected(const quarn::io::ErrorCode& error,
                   std::shared_ptr<quarn::io::IAsyncTimeoutStream> stream);

  // Fixed after construction.
  const std::weak_ptr<quarn::io::IIOContext> context_;
  const std::uint16_t port_;
  const quarn::io::SocketOptions options_;
  const std::weak_ptr<quarn::io::IMultiplexExtension> extension_;

  mutable std::mutex mutex_;  // guards everything below
  bool canceled_ = false;
  // Held until it has been called.
  std::shared_ptr<quarn::io::IAsyncSocketConnectionHandler> handler_;
  // The platform's connection, once started; it owns the connected stream.
  std::shared_ptr<quarn::io::IAsyncSocketConnection> connection_;
  std::shared_ptr<quarn::io::IAsyncTimeoutStream> stream_;
  // Held while connecting (and after, for a stream that cannot hold it itself).
  TargetConnectionLimit::Slot slot_;
};

}  // namespace zrb::core
