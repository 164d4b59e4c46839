#pragma once
// A multiplexed exchange (yamux, version 0) over one byte stream. Made by StreamFactory on the
// gateway side (accepts the peer's streams, opens none) or on the client side (opens streams).
// Owned by its creator through shared_ptr; while it runs it also keeps itself alive, until the
// session ends (close, go away, protocol error, end or failure of the byte stream). Any thread.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "quarn/io/net/ErrorCode.h"
#include "quarn/io/net/IMultiplexExtension.h"

namespace quarn::io {

class IMultiplexExchange {
 public:
  using ExtensionPredicate = std::function<bool(const std::shared_ptr<IMultiplexExtension>&)>;
  using CloseCallback = std::function<void(const ErrorCode&)>;
  using PingCallback = std::function<void(const ErrorCode&)>;
  // How many extensions were closed, and what stopped the closing early (empty when nothing did).
  using ClosedCallback = std::function<void(std::size_t closed, std::exception_ptr failure)>;

  virtual ~IMultiplexExchange() = default;

  // Starts reading the byte stream. Raises IllegalStateException when started twice.
  virtual void start() = 0;

  // True from start until the session has ended.
  virtual bool isAlive() const = 0;

  // Resets every open extension, sends go away 0 and closes the byte stream. Idempotent.
  virtual void close() = 0;

  // Closes (as IMultiplexExtension::close) every open extension for which `predicate` is true and
  // returns how many. The predicate is called only during this call, on the calling thread, once
  // per extension. Waits for the exchange's strand to list the extensions: call it from a program
  // thread, another I/O context's worker or that strand, never from a worker of the exchange's own
  // context off its strand (the worker it waits for may be the caller).
  virtual std::size_t closeExtensions(const ExtensionPredicate& predicate) = 0;

  // As closeExtensions, without waiting: the predicate runs on the exchange's strand, once per
  // open extension and only during the operation, so it must not block. Then `done` runs once
  // on that strand, never inside this call; a write of the closing frames that can start at
  // once is queued ahead of it, so work that `done` queues does not hold them up. A predicate
  // that throws ends the operation: the extensions it picked before stay closed, and `done`
  // gets the exception. When the context drops the operation uncalled (it is being destroyed),
  // `done` gets IllegalStateException on the thread that drops it. Any thread.
  virtual void closeExtensionsAsync(ExtensionPredicate predicate, ClosedCallback done) = 0;

  // Called once on a worker thread when the session ends: no error after close() or the peer's
  // go away 0, else the reason. Set it before start().
  virtual void setCloseCallback(CloseCallback callback) = 0;

  // Client side: opens a new stream (odd id). Data written before the peer's ACK is sent at once.
  // Raises IllegalStateException on the gateway side or when the session has ended. Waits for the
  // exchange's strand as closeExtensions does, with the same rule for the calling thread.
  virtual std::shared_ptr<IMultiplexExtension> openExtension() = 0;

  // Sends a ping; the callback runs when the matching answer arrives or the session ends.
  virtual void ping(PingCallback callback) = 0;

  virtual const std::string& getName() const = 0;
  virtual std::size_t getExtensionCount() const = 0;
};

}  // namespace quarn::io
