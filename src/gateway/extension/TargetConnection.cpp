#include "gateway/extension/TargetConnection.h"

#include "quarn/io/net/SocketFactory.h"
#include "quarn/io/net/StreamShutdown.h"

namespace zrb::core {

// The handler of the platform's connection. It holds this connection, so that this connection
// lives through the pending operation whoever else still holds it.
class TargetConnection::Completion final : public quarn::io::IAsyncSocketConnectionHandler {
 public:
  explicit Completion(std::shared_ptr<TargetConnection> owner) : owner_(std::move(owner)) {}
  void socketCreated(int nativeHandle) override { owner_->onSocketCreated(nativeHandle); }
  void socketConnected(const quarn::io::ErrorCode& error,
                       std::shared_ptr<quarn::io::IAsyncTimeoutStream> stream) override {
    owner_->onConnected(error, std::move(stream));
  }

 private:
  const std::shared_ptr<TargetConnection> owner_;
};

std::shared_ptr<TargetConnection> TargetConnection::create(
    const std::shared_ptr<quarn::io::IIOContext>& context, std::uint16_t port,
    quarn::io::SocketOptions options, std::weak_ptr<quarn::io::IMultiplexExtension> extension) {
  return std::make_shared<TargetConnection>(Private{}, context, port, options,
                                            std::move(extension));
}

TargetConnection::TargetConnection(Private, const std::shared_ptr<quarn::io::IIOContext>& context,
                                   std::uint16_t port, quarn::io::SocketOptions options,
                                   std::weak_ptr<quarn::io::IMultiplexExtension> extension)
    : context_(context), port_(port), options_(options), extension_(std::move(extension)) {}

TargetConnection::~TargetConnection() {
  if (stream_) stream_->close();
}

void TargetConnection::start(std::vector<std::string> addresses,
                             std::shared_ptr<quarn::io::IAsyncSocketConnectionHandler> handler,
                             TargetConnectionLimit::Slot slot) {
  auto context = context_.lock();
  // Without a context nothing runs any more, the handler included; the slot goes back on return.
  if (!context) return;
  auto options = options_;
  if (slot) {
    options.setSendBufferSize(slot.socketBufferBytes())
        .setReceiveBufferSize(slot.socketBufferBytes());
  }
  {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
    slot_ = std::move(slot);
  }
  // Started without the lock: the completion takes it, and may run before the factory returns.
  // It runs where the extension's handlers run: the stream it hands over is then relayed
  // without passing between threads.
  auto connection = quarn::io::SocketFactory::createAsyncSocketConnectionToAddresses(
      context, addresses, port_, std::make_shared<Completion>(shared_from_this()), options,
      extension_.lock());
  bool missedCancel = false;
  {
    std::lock_guard lock(mutex_);
    connection_ = connection;
    // A cancel() that came before the store did not reach the platform's connection.
    missedCancel = canceled_;
  }
  if (missedCancel) connection->cancel();
}

void TargetConnection::onSocketCreated(int nativeHandle) {
  std::shared_ptr<quarn::io::IAsyncSocketConnectionHandler> handler;
  {
    std::lock_guard lock(mutex_);
    handler = handler_;
  }
  if (handler) handler->socketCreated(nativeHandle);
}

void TargetConnection::onConnected(const quarn::io::ErrorCode& error,
                                   std::shared_ptr<quarn::io::IAsyncTimeoutStream> stream) {
  std::unique_lock lock(mutex_);
  TargetConnectionLimit::Slot slot;
  if (error) {
    slot = std::move(slot_);
  } else {
    stream_ = stream;
    // From now on the slot counts the socket's descriptor, which a graceful close may keep
    // open long after this connection has gone.
    if (slot_ && stream) {
      std::shared_ptr<void> held = std::make_shared<TargetConnectionLimit::Slot>(std::move(slot_));
      if (!quarn::io::StreamShutdown::holdUntilClosed(*stream, held)) {
        slot_ = std::move(*std::static_pointer_cast<TargetConnectionLimit::Slot>(held));
      }
    }
  }
  auto handler = std::move(handler_);
  lock.unlock();
  // A failed connect leaves nothing open; given back before the handler hears of it.
  slot.release();
  if (handler) handler->socketConnected(error, std::move(stream));
}

void TargetConnection::cancel() {
  std::shared_ptr<quarn::io::IAsyncSocketConnection> connection;
  std::shared_ptr<quarn::io::IAsyncTimeoutStream> stream;
  // Given back once the lock is left: the attempt ends at once, and the stream closes.
  TargetConnectionLimit::Slot slot;
  {
    std::lock_guard lock(mutex_);
    canceled_ = true;
    connection = connection_;
    stream = stream_;
    slot = std::move(slot_);
  }
  if (connection) connection->cancel();
  if (stream) stream->close();
}

std::shared_ptr<quarn::io::IAsyncTimeoutStream> TargetConnection::getStream() const {
  std::lock_guard lock(mutex_);
  return stream_;
}

}  // namespace zrb::core
