// Runs the gateway side of a multiplexed exchange over an in-memory byte stream that delivers
// arbitrary bytes (in pieces whose sizes the input also chooses), with a handler that echoes
// every extension. The session must end (no hang), write no more than its input can explain, and
// end a protocol violation with go away 1 as its last frame. Build with -fsanitize=fuzzer and
// link quarn_net.

#include <boost/asio/error.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

#include "quarn/io/net/ErrorCodeUtil.h"
#include "quarn/io/net/IAsyncMultiplexClientConnectionHandler.h"
#include "quarn/io/net/IAsyncStream.h"
#include "quarn/io/net/IOContextFactory.h"
#include "quarn/io/net/StreamFactory.h"
#include "quarn/io/net/YamuxFrameParser.h"
#include "quarn/logging/Logger.h"

namespace {

using namespace quarn::io;
using Bytes = quarn::base::SecureBytes;

void check(bool condition) {
  if (!condition) std::abort();
}

// Delivers the input in pieces, then the end of the stream; keeps what is written. Handlers are
// posted to the context, never run inside the call.
class MemoryStream final : public IAsyncStream, public std::enable_shared_from_this<MemoryStream> {
 public:
  MemoryStream(std::shared_ptr<IIOContext> context, Bytes input, std::size_t piece)
      : context_(std::move(context)), input_(std::move(input)), piece_(piece) {}

  void read(std::size_t maxBytes, std::shared_ptr<IAsyncReadHandler> handler) override {
    context_->post([self = shared_from_this(), maxBytes, handler = std::move(handler)] {
      ErrorCode error;
      {
        const std::lock_guard lock(self->mutex_);
        auto& buffer = handler->getBuffer();
        if (self->closed_) {
          error = boost::system::error_code(boost::asio::error::operation_aborted);
        } else if (self->at_ == self->input_.size()) {
          error = boost::system::error_code(boost::asio::error::eof);
        } else {
          std::size_t take = std::min({self->piece_, std::max<std::size_t>(maxBytes, 1),
                                       self->input_.size() - self->at_});
          buffer.assign(self->input_.begin() + static_cast<std::ptrdiff_t>(self->at_),
                        self->input_.begin() + static_cast<std::ptrdiff_t>(self->at_ + take));
          self->at_ += take;
        }
      }
      handler->readCompleted(error);
    });
  }
  void write(std::shared_ptr<IAsyncWriteHandler> handler) override {
    context_->post([self = shared_from_this(), handler = std::move(handler)] {
      ErrorCode error;
      {
        const std::lock_guard lock(self->mutex_);
        if (self->closed_) {
          error = boost::system::error_code(boost::asio::error::operation_aborted);
        } else {
          const auto& bytes = handler->getBuffer();
          self->output_.insert(self->output_.end(), bytes.begin(), bytes.end());
        }
      }
      handler->writeCompleted(error);
    });
  }
  bool isOpen() const override {
    const std::lock_guard lock(mutex_);
    return !closed_;
  }
  bool isReadable() const override { return isOpen(); }
  void close() override {
    const std::lock_guard lock(mutex_);
    closed_ = true;
  }
  IIOContext& getIOContext() const override { return *context_; }

  std::vector<unsigned char> output() const {
    const std::lock_guard lock(mutex_);
    return output_;
  }

 private:
  const std::shared_ptr<IIOContext> context_;
  const Bytes input_;
  const std::size_t piece_;
  mutable std::mutex mutex_;
  std::size_t at_ = 0;
  bool closed_ = false;
  std::vector<unsigned char> output_;
};

// Echoes an extension: read, write back, read again, until an error.
class Echo final : public IAsyncReadHandler,
                   public IAsyncWriteHandler,
                   public std::enable_shared_from_this<Echo> {
 public:
  explicit Echo(std::shared_ptr<IAsyncStream> stream) : stream_(std::move(stream)) {}
  void start() { stream_->read(4096, shared_from_this()); }
  void readCompleted(const ErrorCode& error) override {
    if (error) {
      stream_->close();
      return;
    }
    stream_->write(shared_from_this());
  }
  void writeCompleted(const ErrorCode& error) override {
    if (error) return;
    start();
  }
  Bytes& getBuffer() override { return buffer_; }

 private:
  const std::shared_ptr<IAsyncStream> stream_;
  Bytes buffer_;
};

class EchoHandler final : public IAsyncMultiplexClientConnectionHandler {
 public:
  void handleExtension(std::shared_ptr<IMultiplexExtension> extension) override {
    std::make_shared<Echo>(extension->getStream())->start();
  }
};

// The last frame header of the written bytes, if they parse whole.
class LastFrame final : public yamux::FrameSink {
 public:
  bool onFrame(const yamux::Header& header) override {
    last = header;
    ++frames;
    return true;
  }
  void onPayload(const unsigned char*, std::size_t) override {}
  bool onPayloadEnd() override { return true; }
  yamux::Header last;
  std::size_t frames = 0;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Violations are logged at warning level; the fuzzer makes many.
  quarn::logging::Logger::setLogThreshold(quarn::logging::Logger::kError);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte sets the piece size the stream delivers (1 to 4096 bytes).
  const std::size_t piece = (std::size_t{data[0]} + 1) * 16;
  Bytes input(data + 1, data + size);
  const auto context = IOContextFactory::createIOContext(1, 0);
  auto stream = std::make_shared<MemoryStream>(context, std::move(input), piece);
  auto exchange = StreamFactory::createMultiplexExchange(
      context, "fuzz", StreamFactory::messageStream(stream), std::make_shared<EchoHandler>());
  auto ended = std::make_shared<std::promise<ErrorCode>>();
  auto endedFuture = ended->get_future();
  exchange->setCloseCallback([ended](const ErrorCode& reason) { ended->set_value(reason); });
  exchange->start();
  check(endedFuture.wait_for(std::chrono::seconds(10)) == std::future_status::ready);
  const ErrorCode reason = endedFuture.get();
  // The go away goes out after the close callback is queued: let the session finish writing.
  std::promise<void> drained;
  context->post([&drained] { drained.set_value(); });
  drained.get_future().wait();
  context->stop();

  const auto output = stream->output();
  // What the session wrote is explained by its input: echoed payload, one answer per frame
  // at the most, window updates, the final go away.
  check(output.size() <= 4 * size + 64 * 1024);
  yamux::FrameParser parser;
  LastFrame frames;
  const auto parsed = parser.parse(output.data(), output.size(), frames);
  check(parsed.error == yamux::ParseError::kNone && parsed.consumed == output.size());
  check(!parser.isMidFrame());
  if (ErrorCodeUtil::isProtocolError(reason)) {
    check(frames.frames > 0 && frames.last.type == yamux::kGoAway &&
          frames.last.length == yamux::kProtocolError);
  }
  exchange.reset();
  return 0;
}
