/*
 * Runs the server side of the multiplexing tests and the client that talks to it. The socket
 * server passes each accepted connection to ConnectionHandler, which starts a multiplex exchange.
 * The exchange passes each new extension to ExtensionHandler, which wraps the extension's stream
 * as a message stream and waits for its first message. FirstMessage then starts Echo, Source or
 * Count, leaves the extension open on "hold", or closes it. Every handler reports into
 * GatewayHarness under one mutex and notifies a condition variable, so test threads can wait for
 * counts up to kDeadline. ClientSession connects to the harness's port and opens extensions with a
 * first message.
 */
#include "YamuxTestSupport.h"

#include <algorithm>

namespace quarn::io::test {
namespace {

// Largest write SourceService makes. For "source:40000" it writes 16384, 16384 and then 7232
// bytes.
constexpr std::size_t kSourceBlock = 16 * 1024;

// Echo: reads a block, writes the same buffer back, reads again; FIN when the client ends.
class EchoService final : public IAsyncReadHandler,
                          public IAsyncWriteHandler,
                          public std::enable_shared_from_this<EchoService> {
 public:
  // Reads and writes share buffer_, so a write sends back exactly what the last read left there.
  explicit EchoService(std::shared_ptr<IAsyncStream> stream) : stream_(std::move(stream)) {}
  // The handler passed is shared_from_this(), which keeps the service alive while an operation is
  // pending. Because of that, start() must be called on an object already owned by a shared_ptr,
  // as FirstMessage does.
  void start() { stream_->read(65536, shared_from_this()); }
  void readCompleted(const ErrorCode& error) override {
    if (error) {
      stream_->close();
      return;
    }
    // The cast passes the object as its write-handler base, since the class implements both
    // handler interfaces. The write starts only after the read has finished, so only one operation
    // is ever pending.
    stream_->write(std::static_pointer_cast<IAsyncWriteHandler>(shared_from_this()));
  }
  void writeCompleted(const ErrorCode& error) override {
    if (error) {
      stream_->close();
      return;
    }
    // A successful write loops back to a new read. The service only ends when a read or write
    // fails.
    start();
  }
  Bytes& getBuffer() override { return buffer_; }

 private:
  const std::shared_ptr<IAsyncStream> stream_;
  Bytes buffer_;
};

// Source: `total` pattern bytes in blocks, each write waiting for the previous one.
class SourceService final : public IAsyncWriteHandler,
                            public std::enable_shared_from_this<SourceService> {
 public:
  // The whole payload is built up front with seed 7, so a test can rebuild the same pattern and
  // compare it with what arrived.
  SourceService(std::shared_ptr<IAsyncStream> stream, std::size_t total, GatewayHarness& harness)
      : stream_(std::move(stream)), data_(pattern(total, 7)), harness_(harness) {}
  void start() { next(); }
  void writeCompleted(const ErrorCode& error) override {
    if (error) {
      stream_->close();
      return;
    }
    // buffer_ still holds the block that was just written, because next() has not yet reassigned
    // it. sourceWritten_ is atomic, so tests can read the total without the mutex.
    harness_.addSourceBytes(buffer_.size());
    next();
  }
  Bytes& getBuffer() override { return buffer_; }

 private:
  // Closes once every byte is sent. With total 0, this closes at once and never writes.
  void next() {
    if (offset_ == data_.size()) {
      stream_->close();
      return;
    }
    const std::size_t size = std::min(kSourceBlock, data_.size() - offset_);
    // The block is copied into buffer_ because the stream writes whatever getBuffer() returns.
    // offset_ moves forward before the write, so the completion continues with the next block.
    buffer_.assign(data_.begin() + static_cast<std::ptrdiff_t>(offset_),
                   data_.begin() + static_cast<std::ptrdiff_t>(offset_ + size));
    offset_ += size;
    stream_->write(shared_from_this());
  }

  const std::shared_ptr<IAsyncStream> stream_;
  const Bytes data_;
  GatewayHarness& harness_;
  std::size_t offset_ = 0;
  Bytes buffer_;
};

// Count: reads to the end, then answers the number of bytes as text and closes.
class CountService final : public IAsyncReadHandler,
                           public IAsyncWriteHandler,
                           public std::enable_shared_from_this<CountService> {
 public:
  explicit CountService(std::shared_ptr<IAsyncStream> stream) : stream_(std::move(stream)) {}
  void start() { stream_->read(65536, shared_from_this()); }
  void readCompleted(const ErrorCode& error) override {
    // End of stream also counts as an error, so it must be tested before the general error check.
    // It is the normal ending: after 100 bytes and end of stream, the service writes "100".
    if (error == ErrorCodeUtil::endOfStream()) {
      answer_ = toBytes(std::to_string(count_));
      stream_->write(std::static_pointer_cast<IAsyncWriteHandler>(shared_from_this()));
      return;
    }
    if (error) {
      stream_->close();
      return;
    }
    // Each read delivers a fresh readBuffer_, so adding its size gives the running total.
    count_ += readBuffer_.size();
    start();
  }
  // The result of the write is ignored, and the stream is closed in either case.
  void writeCompleted(const ErrorCode&) override { stream_->close(); }
  // Reads fill readBuffer_ while answer_ is empty. std::to_string never returns an empty string,
  // even for 0, so once answer_ is set the write always takes it.
  Bytes& getBuffer() override { return answer_.empty() ? readBuffer_ : answer_; }

 private:
  const std::shared_ptr<IAsyncStream> stream_;
  Bytes readBuffer_;
  Bytes answer_;
  std::size_t count_ = 0;
};

// Holds the extension only weakly, so this handler does not keep the extension alive. If the
// extension is gone when the message arrives, the callback does nothing.
class FirstMessage final : public IAsyncMessageStreamReceiveHandler {
 public:
  FirstMessage(std::weak_ptr<IMultiplexExtension> extension, GatewayHarness& harness)
      : extension_(std::move(extension)), harness_(harness) {}
  void messageReceived(const ErrorCode& error) override {
    auto extension = extension_.lock();
    if (!extension) return;
    auto stream = extension->getStream();
    if (error) {
      harness_.onFirstMessageError(error);
      stream->close();
      return;
    }
    const std::string text = toText(buffer_);
    // Counted for every first message that arrived without error, including "hold" and unknown
    // text.
    harness_.onService();
    if (text == "echo") {
      std::make_shared<EchoService>(stream)->start();
    } else if (text.rfind("source:", 0) == 0) {
      // The text after the 7-character "source:" prefix is parsed by std::stoull. Text with no
      // leading digits there makes stoull throw.
      std::make_shared<SourceService>(stream, std::stoull(text.substr(7)), harness_)->start();
    } else if (text == "count") {
      std::make_shared<CountService>(stream)->start();
    } else if (text != "hold") {
      stream->close();
    }
  }
  Bytes& getBuffer() override { return buffer_; }

 private:
  const std::weak_ptr<IMultiplexExtension> extension_;
  GatewayHarness& harness_;
  Bytes buffer_;
};

class ExtensionHandler final : public IAsyncMultiplexClientConnectionHandler {
 public:
  explicit ExtensionHandler(GatewayHarness& harness) : harness_(harness) {}
  void handleExtension(std::shared_ptr<IMultiplexExtension> extension) override {
    // The extension is recorded before its first message is awaited, so waitForExtensions can
    // succeed even when no message ever arrives.
    harness_.onExtension(extension);
    auto messages = StreamFactory::messageStream(extension->getStream());
    extension->setExtensionData(StreamFactory::createMultiplexExtensionData(messages));
    messages->receive(std::make_shared<FirstMessage>(extension, harness_));
  }

 private:
  GatewayHarness& harness_;
};

class ConnectionHandler final : public IAsyncClientConnectionHandler {
 public:
  ConnectionHandler(GatewayHarness& harness, std::shared_ptr<IIOContext> context)
      : harness_(harness), context_(std::move(context)) {}
  void handleClientConnection(std::shared_ptr<IAsyncTimeoutStream> stream) override {
    auto exchange = StreamFactory::createMultiplexExchange(
        context_, "zrb", StreamFactory::messageStream(stream),
        std::make_shared<ExtensionHandler>(harness_), harness_.settings());
    // The callback holds a plain pointer, not ownership. The destructor closes the exchanges and
    // stops the context before the harness's members go away.
    GatewayHarness* harness = &harness_;
    exchange->setCloseCallback(
        [harness](const ErrorCode& reason) { harness->onExchangeEnded(reason); });
    exchange->start();
    // The exchange is recorded only after start(), so exchanges() lists started exchanges.
    harness_.onExchange(exchange);
  }

 private:
  GatewayHarness& harness_;
  const std::shared_ptr<IIOContext> context_;
};

}  // namespace

GatewayHarness::GatewayHarness(MultiplexSettings settings, SocketOptions options)
    : settings_(settings), context_(IOContextFactory::createIOContext(4, 4)) {
  server_ = SocketFactory::createAsyncSocketServer(
      context_, std::make_shared<ConnectionHandler>(*this, context_), {"127.0.0.1"}, 0, options);
  server_->start();
}

GatewayHarness::~GatewayHarness() {
  server_->stop();
  // exchanges() returns a copy, so mutex_ is not held while closing. A close callback that runs on
  // this thread takes mutex_ in onExchangeEnded.
  for (auto& exchange : exchanges()) exchange->close();
  context_->stop();
  // Handlers may still refer to this harness; the context is stopped, so none runs any more.
  const std::lock_guard lock(mutex_);
  // Clearing the lists after the context has stopped drops the last shared_ptrs the harness holds.
  exchanges_.clear();
  extensions_.clear();
}

void GatewayHarness::onExchange(std::shared_ptr<IMultiplexExchange> exchange) {
  // Each event is stored under the mutex, then notify_all wakes every waiter to re-check its own
  // condition.
  const std::lock_guard lock(mutex_);
  exchanges_.push_back(std::move(exchange));
  changed_.notify_all();
}

void GatewayHarness::onExtension(std::shared_ptr<IMultiplexExtension> extension) {
  const std::lock_guard lock(mutex_);
  extensions_.push_back(std::move(extension));
  changed_.notify_all();
}

void GatewayHarness::onFirstMessageError(const ErrorCode& error) {
  const std::lock_guard lock(mutex_);
  firstMessageErrors_.push_back(error);
  changed_.notify_all();
}

void GatewayHarness::onExchangeEnded(const ErrorCode& reason) {
  const std::lock_guard lock(mutex_);
  endedReasons_.push_back(reason);
  changed_.notify_all();
}

void GatewayHarness::onService() {
  const std::lock_guard lock(mutex_);
  ++services_;
  changed_.notify_all();
}

bool GatewayHarness::waitForServices(std::size_t count) {
  std::unique_lock lock(mutex_);
  // If the count is already reached, this returns true at once. It returns false if kDeadline
  // passes first.
  return changed_.wait_for(lock, kDeadline, [&] { return services_ >= count; });
}

std::shared_ptr<IMultiplexExtension> GatewayHarness::extensionById(std::uint32_t id) {
  const std::lock_guard lock(mutex_);
  // Extensions are searched in the order they were recorded, across all exchanges. The earliest
  // match wins, and nullptr means no match.
  for (const auto& extension : extensions_) {
    if (extension->getId() == id) return extension;
  }
  return nullptr;
}

bool GatewayHarness::waitForProtocolErrorEnds(std::size_t count) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, kDeadline, [&] {
    // Only ends whose reason is a protocol error count. Other reasons do not bring this wait
    // closer to its goal.
    return static_cast<std::size_t>(std::count_if(endedReasons_.begin(), endedReasons_.end(),
                                                  [](const ErrorCode& reason) {
                                                    return ErrorCodeUtil::isProtocolError(reason);
                                                  })) >= count;
  });
}

std::vector<ErrorCode> GatewayHarness::firstMessageErrors() {
  const std::lock_guard lock(mutex_);
  return firstMessageErrors_;
}

bool GatewayHarness::waitForFirstMessageErrors(std::size_t count) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, kDeadline, [&] { return firstMessageErrors_.size() >= count; });
}

bool GatewayHarness::waitForEndedExchanges(std::size_t count, std::vector<ErrorCode>* reasons) {
  std::unique_lock lock(mutex_);
  const bool reached =
      changed_.wait_for(lock, kDeadline, [&] { return endedReasons_.size() >= count; });
  // The reasons are copied even when the wait timed out, so a failed test can show what did
  // arrive.
  if (reasons != nullptr) *reasons = endedReasons_;
  return reached;
}

bool GatewayHarness::waitForExtensions(std::size_t count) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, kDeadline, [&] { return extensions_.size() >= count; });
}

std::vector<std::shared_ptr<IMultiplexExchange>> GatewayHarness::exchanges() {
  const std::lock_guard lock(mutex_);
  return exchanges_;
}

std::vector<std::shared_ptr<IMultiplexExtension>> GatewayHarness::extensions() {
  const std::lock_guard lock(mutex_);
  return extensions_;
}

ClientSession::ClientSession(const std::shared_ptr<IIOContext>& context, std::uint16_t port,
                             MultiplexSettings settings) {
  auto handler = std::make_shared<ConnectOutcome>();
  auto future = handler->future();
  // connection_ keeps the socket connection alive for as long as the session exists.
  connection_ = SocketFactory::createAsyncSocketConnection(context, "127.0.0.1", port, handler,
                                                           SocketOptions());
  auto stream = await(future);
  // A failed connect records a non-fatal test failure and leaves exchange_ null, so connected()
  // returns false.
  if (!stream || !*stream) {
    ADD_FAILURE() << "client could not connect";
    return;
  }
  exchange_ = StreamFactory::createMultiplexClientExchange(
      context, "client", StreamFactory::messageStream(*stream), settings);
  exchange_->start();
}

ClientSession::~ClientSession() {
  // Does nothing if the session never connected.
  if (exchange_) exchange_->close();
}

std::shared_ptr<IMultiplexExtension> ClientSession::open(std::string_view firstMessage) {
  // Needs a connected session. It returns once the send is queued, not when the message has been
  // delivered.
  auto extension = exchange_->openExtension();
  auto messages = StreamFactory::messageStream(extension->getStream());
  messages->send(std::make_shared<WriteOnce>(toBytes(firstMessage)));
  return extension;
}

}  // namespace quarn::io::test
