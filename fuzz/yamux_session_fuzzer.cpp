// Runs the gateway side of a multiplexed exchange, the yamux engine itself, in memory: the input
// arrives in pieces (whose size the first byte chooses) as the peer's bytes, and the program side
// echoes every stream whose id is 1 mod 4 and leaves the others unread (so that buffers fill up to
// the budget); it lets go at once of every stream whose id is 3 mod 8, as a program that drops a
// stream's handle does. No I/O context, no threads. After every piece: the windows never went below
// zero, the buffered bytes are within the budget and counted exactly, the frames written parse. At
// the end of the input the byte stream ends: every stream has ended, every read and write has
// completed exactly once, and a protocol violation ended with go away 1 as its last frame. Build
// with -fsanitize=fuzzer and link quarn_net.

#include <algorithm>
#include <boost/asio/error.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "quarn/io/net/NetError.h"
#include "quarn/io/yamux/Engine.h"
#include "quarn/logging/Logger.h"

namespace {

using namespace quarn::io;
using namespace quarn::io::yamux;
using Bytes = quarn::base::SecureBytes;

void check(bool condition) {
  if (!condition) std::abort();
}

// One echoed stream's buffer, used for its reads and its writes in turn; counts its completions.
class Echo final : public IAsyncReadHandler, public IAsyncWriteHandler {
 public:
  void readCompleted(const ErrorCode&) override {}
  void writeCompleted(const ErrorCode&) override {}
  Bytes& getBuffer() override { return buffer; }
  Bytes buffer;
  int pending = 0;  // operations started and not completed
};

// The frames written, checked as they come.
class Output final : public FrameSink {
 public:
  bool onFrame(const Header& header) override {
    last = header;
    ++frames;
    return true;
  }
  void onPayload(const unsigned char*, std::size_t) override {}
  bool onPayloadEnd() override { return true; }
  Header last;
  std::size_t frames = 0;
  std::size_t bytes = 0;
  FrameParser parser;
};

class Run {
 public:
  Run() : shared_(kSharedBudget), engine_("fuzz", Role::kGateway, limits(), shared_) {}

  void receive(const unsigned char* data, std::size_t size) {
    now_ += std::chrono::microseconds(size);
    engine_.receive(data, size, now_);
    settle();
  }

  void end() {
    engine_.fail(boost::asio::error::eof);
    settle();
    check(!engine_.isRunning());
    check(engine_.streamCount() == 0);
    for (const auto& [stream, echo] : known_) {
      check(engine_.isEnded(stream));
      if (echo) check(echo->pending == 0);
    }
    check(engine_.buffered() == 0 && shared_.used() == 0);
    check(ended_);
    if (endReason_ == makeErrorCode(NetError::kProtocolError)) {
      check(output_.frames > 0 && output_.last.type == kGoAway &&
            output_.last.length == kProtocolError);
    }
  }

  std::size_t written() const { return output_.bytes; }

 private:
  static constexpr std::size_t kSharedBudget = 8 * 1024 * 1024;
  static Limits limits() {
    Limits limits;
    limits.maxOpenStreams = 64;
    limits.maxBufferedBytes = 2 * 1024 * 1024;
    return limits;
  }

  // The events, the program's answers to them, and the write of what was staged, until
  // nothing more happens; then the invariants.
  void settle() {
    for (int round = 0; round < 64; ++round) {
      auto events = std::move(engine_.events());
      engine_.events().clear();
      for (auto& event : events) handle(event);
      engine_.stage();
      Bytes out;
      engine_.takeOutput(out);
      if (!out.empty()) {
        output_.bytes += out.size();
        const auto parsed = output_.parser.parse(out.data(), out.size(), output_);
        check(parsed.error == ParseError::kNone && parsed.consumed == out.size());
        check(!output_.parser.isMidFrame());
      }
      if (engine_.events().empty()) break;
    }
    check(engine_.buffered() <= limits().maxBufferedBytes);
    check(shared_.used() == engine_.buffered());
    for (const auto& [stream, echo] : known_) {
      // A window that went below zero wraps around far beyond any window granted.
      check(engine_.receiveWindow(stream) <= limits().maxStreamWindow);
    }
  }

  void handle(Event& event) {
    switch (event.kind) {
      case Event::Kind::kAccepted: {
        std::shared_ptr<Echo> echo;
        if (event.stream.id % 8 == 3) {
          engine_.release(event.stream);
          break;
        }
        if (event.stream.id % 4 == 1) {
          echo = std::make_shared<Echo>();
          read(event.stream, echo);
        }
        known_.emplace_back(event.stream, echo);
        break;
      }
      case Event::Kind::kReadDone: {
        auto echo = std::static_pointer_cast<Echo>(event.read);
        check(echo->pending-- == 1);
        if (event.error) {
          engine_.closeStream(event.stream, now_);
        } else {
          check(!echo->buffer.empty());
          ++echo->pending;
          engine_.write(event.stream, echo);
        }
        break;
      }
      case Event::Kind::kWriteDone: {
        auto echo = std::static_pointer_cast<Echo>(event.write);
        check(echo->pending-- == 1);
        if (!event.error) read(event.stream, echo);
        break;
      }
      case Event::Kind::kEnded:
        check(!ended_);
        ended_ = true;
        endReason_ = event.error;
        break;
      default:
        break;
    }
  }

  void read(StreamKey stream, const std::shared_ptr<Echo>& echo) {
    ++echo->pending;
    engine_.read(stream, echo, 4096, now_);
  }

  BufferBudget shared_;
  Engine engine_;
  Clock::time_point now_{};
  std::vector<std::pair<StreamKey, std::shared_ptr<Echo>>> known_;
  Output output_;
  bool ended_ = false;
  boost::system::error_code endReason_;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Violations are logged at warning level; the fuzzer makes many.
  quarn::logging::Logger::setLogThreshold(quarn::logging::Logger::kError);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte sets the piece size the peer's bytes arrive in (16 to 4096 bytes).
  const std::size_t piece = (std::size_t{data[0]} + 1) * 16;
  Run run;
  for (std::size_t at = 1; at < size; at += piece) {
    run.receive(data + at, std::min(piece, size - at));
  }
  run.end();
  // What the session wrote is explained by its input: echoed payload, one answer per frame at
  // the most, window updates, the final go away.
  check(run.written() <= 4 * size + 64 * 1024);
  return 0;
}
