#include "gateway/extension/TargetConnection.h"

#include <algorithm>
#include <boost/system/errc.hpp>
#include <chrono>

#include "quarn/io/net/ErrorCodeUtil.h"
#include "quarn/io/net/SocketFactory.h"
#include "quarn/io/net/StreamShutdown.h"

namespace zrb::core {
namespace {

using quarn::io::ErrorCode;

std::int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// The handler of one connect attempt. It holds the connection, so that the connection lives
// through the pending operation whoever else still holds it.
class TargetConnection::Attempt final : public quarn::io::IAsyncSocketConnectionHandler {
 public:
  explicit Attempt(std::shared_ptr<TargetConnection> owner) : owner_(std::move(owner)) {}
  void socketConnected(const ErrorCode& error,
                       std::shared_ptr<quarn::io::IAsyncTimeoutStream> stream) override {
    owner_->onAttempt(error, std::move(stream));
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
  {
    std::lock_guard lock(mutex_);
    addresses_ = std::move(addresses);
    handler_ = std::move(handler);
    slot_ = std::move(slot);
    const std::uint32_t limit = options_.getConnectTimeoutInMillis();
    deadlineMs_ = limit == 0 ? 0 : nowMs() + limit;
  }
  connectNext();
}

void TargetConnection::connectNext() {
  std::unique_lock lock(mutex_);
  auto context = context_.lock();
  std::int64_t remainingMs = 0;
  if (deadlineMs_ != 0) remainingMs = std::max<std::int64_t>(deadlineMs_ - nowMs(), 0);
  const bool outOfTime = deadlineMs_ != 0 && remainingMs == 0 && next_ > 0;
  if (canceled_ || !context || next_ >= addresses_.size() || outOfTime) {
    ErrorCode error = boost::system::errc::make_error_code(
        boost::system::errc::address_not_available);
    if (canceled_ || !context) error = quarn::io::ErrorCodeUtil::canceled();
    if (outOfTime) error = quarn::io::ErrorCodeUtil::timedOut();
    auto handler = std::move(handler_);
    auto slot = std::move(slot_);
    lock.unlock();
    // Nothing is open any more; given back before the handler hears of it.
    slot.release();
    if (!handler) return;
    // Never inside start(): its caller may hold locks of its own. Without a context nothing
    // runs any more, the handler included.
    if (context) {
      context->post(
          [handler = std::move(handler), error] { handler->socketConnected(error, nullptr); });
    }
    return;
  }
  quarn::io::SocketOptions options = options_;
  // The limit covers the whole attempt over every address.
  if (deadlineMs_ != 0) options.setConnectTimeoutInMillis(static_cast<std::uint32_t>(
      std::max<std::int64_t>(remainingMs, 1)));
  const std::string address = addresses_[next_++];
  const std::size_t number = next_;
  auto attempt = std::make_shared<Attempt>(shared_from_this());
  // Started without the lock: an attempt's handler takes it, and a factory that reported at
  // once would then wait for itself.
  lock.unlock();
  // Every attempt runs where the extension's handlers run: the stream that one of them hands
  // over is then relayed without passing between threads.
  auto connection = quarn::io::SocketFactory::createAsyncSocketConnection(
      context, address, port_, std::move(attempt), options, extension_.lock());
  lock.lock();
  // The attempt may have ended meanwhile and the next one begun: only the newest is kept.
  if (next_ == number) current_ = connection;
  // A cancel() that came before the store did not reach this attempt.
  const bool missedCancel = canceled_;
  lock.unlock();
  if (missedCancel) connection->cancel();
}

void TargetConnection::onAttempt(const ErrorCode& error,
                                 std::shared_ptr<quarn::io::IAsyncTimeoutStream> stream) {
  std::unique_lock lock(mutex_);
  const bool more = next_ < addresses_.size() && !canceled_;
  if (error && more && !quarn::io::ErrorCodeUtil::isCanceledError(error)) {
    lock.unlock();
    connectNext();
    return;
  }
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
  std::shared_ptr<quarn::io::IAsyncSocketConnection> current;
  std::shared_ptr<quarn::io::IAsyncTimeoutStream> stream;
  // Given back once the lock is left: the attempt ends at once, and the stream closes.
  TargetConnectionLimit::Slot slot;
  {
    std::lock_guard lock(mutex_);
    canceled_ = true;
    current = current_;
    stream = stream_;
    slot = std::move(slot_);
  }
  if (current) current->cancel();
  if (stream) stream->close();
}

std::shared_ptr<quarn::io::IAsyncTimeoutStream> TargetConnection::getStream() const {
  std::lock_guard lock(mutex_);
  return stream_;
}

}  // namespace zrb::core
