#pragma once
// Helpers for the multiplexing tests, on top of the network tests' helpers: yamux frames built and
// read by hand over a raw socket, and a gateway harness (socket server + multiplexed exchange per
// connection + small services on the extensions) with its client counterpart. Everything here
// uses loopback and port 0.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarn/io/net/NetTestSupport.h"
#include "quarn/io/yamux/StreamFactory.h"

namespace quarn::io::test {

// ---- yamux frames by hand
// ------------------------------------------------------------------------

struct Frame {
  std::uint8_t version = 0;
  std::uint8_t type = 0;
  std::uint16_t flags = 0;
  std::uint32_t streamId = 0;
  std::uint32_t length = 0;
  std::vector<unsigned char> payload;
};

enum : std::uint8_t { kData = 0, kWindowUpdate = 1, kPing = 2, kGoAway = 3 };
enum : std::uint16_t { kSyn = 1, kAck = 2, kFin = 4, kRst = 8 };

inline std::vector<unsigned char> encode(const Frame& frame) {
  std::vector<unsigned char> bytes = {frame.version,
                                      frame.type,
                                      static_cast<unsigned char>(frame.flags >> 8),
                                      static_cast<unsigned char>(frame.flags),
                                      static_cast<unsigned char>(frame.streamId >> 24),
                                      static_cast<unsigned char>(frame.streamId >> 16),
                                      static_cast<unsigned char>(frame.streamId >> 8),
                                      static_cast<unsigned char>(frame.streamId),
                                      static_cast<unsigned char>(frame.length >> 24),
                                      static_cast<unsigned char>(frame.length >> 16),
                                      static_cast<unsigned char>(frame.length >> 8),
                                      static_cast<unsigned char>(frame.length)};
  bytes.insert(bytes.end(), frame.payload.begin(), frame.payload.end());
  return bytes;
}

// A data frame whose length is its payload's.
inline Frame data(std::uint32_t id, std::uint16_t flags, std::vector<unsigned char> payload) {
  Frame frame{0, kData, flags, id, static_cast<std::uint32_t>(payload.size()), {}};
  frame.payload = std::move(payload);
  return frame;
}

// The first message of an extension, framed for the message stream.
inline std::vector<unsigned char> message(std::string_view text) {
  const auto size = static_cast<std::uint32_t>(text.size());
  // Sized once and filled in place: growing a 4-byte vector by insert trips a false
  // -Warray-bounds in gcc 12 at -O2.
  std::vector<unsigned char> bytes(4 + text.size());
  bytes[0] = static_cast<unsigned char>(size >> 24);
  bytes[1] = static_cast<unsigned char>(size >> 16);
  bytes[2] = static_cast<unsigned char>(size >> 8);
  bytes[3] = static_cast<unsigned char>(size);
  std::copy(text.begin(), text.end(), bytes.begin() + 4);
  return bytes;
}

// Reads one frame (with its payload for data frames).
inline std::optional<Frame> readFrame(RawSocket& socket,
                                      std::chrono::milliseconds limit = kDeadline) {
  auto header = socket.receive(12, limit);
  if (!header) return std::nullopt;
  const auto& h = *header;
  Frame frame;
  frame.version = h[0];
  frame.type = h[1];
  frame.flags = static_cast<std::uint16_t>((h[2] << 8) | h[3]);
  frame.streamId =
      (std::uint32_t{h[4]} << 24) | (std::uint32_t{h[5]} << 16) | (std::uint32_t{h[6]} << 8) | h[7];
  frame.length = (std::uint32_t{h[8]} << 24) | (std::uint32_t{h[9]} << 16) |
                 (std::uint32_t{h[10]} << 8) | h[11];
  if (frame.type == kData && frame.length > 0) {
    auto payload = socket.receive(frame.length, limit);
    if (!payload) return std::nullopt;
    frame.payload = std::move(*payload);
  }
  return frame;
}

// Reads frames until one matches, skipping others (window updates and the like).
template <typename Match>
std::optional<Frame> readFrameUntil(RawSocket& socket, Match match,
                                    std::chrono::milliseconds limit = kDeadline) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    auto frame = readFrame(socket, left);
    if (!frame) return std::nullopt;
    if (match(*frame)) return frame;
  }
}

// Collects the data payload of stream `id` until `size` bytes arrived.
inline std::optional<std::vector<unsigned char>> readStreamData(RawSocket& socket, std::uint32_t id,
                                                                std::size_t size) {
  std::vector<unsigned char> bytes;
  while (bytes.size() < size) {
    auto frame = readFrameUntil(
        socket, [id](const Frame& f) { return f.type == kData && f.streamId == id; });
    if (!frame) return std::nullopt;
    bytes.insert(bytes.end(), frame->payload.begin(), frame->payload.end());
  }
  return bytes;
}

// ---- the gateway harness
// -------------------------------------------------------------------------

// A socket server on 127.0.0.1 whose every connection runs the gateway side of an exchange.
// The first message of an extension picks a service:
//   "echo"      every byte back, then FIN when the client ends its side;
//   "source:N"  N pattern bytes (seed 7) in 16 KiB writes, then close;
//   "count"     reads to the end, answers the byte count as text, then closes;
//   "hold"      nothing (the extension stays open).
// A failed first message is recorded and the extension closed, as the gateway does.
class GatewayHarness {
 public:
  explicit GatewayHarness(MultiplexSettings settings = {}, SocketOptions options = {});
  ~GatewayHarness();

  std::uint16_t port() const { return server_->getPort(); }
  const std::shared_ptr<IIOContext>& context() const { return context_; }

  // Errors of failed first messages, in order.
  std::vector<ErrorCode> firstMessageErrors();
  // Waits until `count` first messages failed.
  bool waitForFirstMessageErrors(std::size_t count);
  // Close callbacks of ended exchanges, in order; waits until `count` arrived.
  bool waitForEndedExchanges(std::size_t count, std::vector<ErrorCode>* reasons = nullptr);
  // Bytes whose write completed on "source" extensions so far.
  std::size_t sourceBytesWritten() const { return sourceWritten_; }
  // The exchanges started so far.
  std::vector<std::shared_ptr<IMultiplexExchange>> exchanges();
  // The extensions opened so far (all exchanges).
  std::vector<std::shared_ptr<IMultiplexExtension>> extensions();
  // Waits until `count` extensions were handed to the handler.
  bool waitForExtensions(std::size_t count);
  // Waits until `count` first messages were received (the services run).
  bool waitForServices(std::size_t count);
  // The gateway side of the extension with this id (first exchange that has it).
  std::shared_ptr<IMultiplexExtension> extensionById(std::uint32_t id);
  // Waits until `count` exchanges ended with a protocol error.
  bool waitForProtocolErrorEnds(std::size_t count);

  // Internal, for the harness's handlers.
  void onExchange(std::shared_ptr<IMultiplexExchange> exchange);
  void onExtension(std::shared_ptr<IMultiplexExtension> extension);
  void onFirstMessageError(const ErrorCode& error);
  void onService();
  void onExchangeEnded(const ErrorCode& reason);
  void addSourceBytes(std::size_t bytes) { sourceWritten_ += bytes; }
  const MultiplexSettings& settings() const { return settings_; }

 private:
  const MultiplexSettings settings_;
  std::shared_ptr<IIOContext> context_;
  std::shared_ptr<IAsyncSocketServer> server_;
  std::atomic<std::size_t> sourceWritten_{0};

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<ErrorCode> firstMessageErrors_;
  std::size_t services_ = 0;
  std::vector<ErrorCode> endedReasons_;
  std::vector<std::shared_ptr<IMultiplexExchange>> exchanges_;
  std::vector<std::shared_ptr<IMultiplexExtension>> extensions_;
};

// The client side: one TCP connection with a started client exchange.
class ClientSession {
 public:
  explicit ClientSession(const std::shared_ptr<IIOContext>& context, std::uint16_t port,
                         MultiplexSettings settings = {});
  ~ClientSession();

  IMultiplexExchange& exchange() { return *exchange_; }
  bool connected() const { return exchange_ != nullptr; }

  // Opens an extension and sends its first message; the stream of the new extension.
  std::shared_ptr<IMultiplexExtension> open(std::string_view firstMessage);

 private:
  std::shared_ptr<IAsyncSocketConnection> connection_;
  std::shared_ptr<IMultiplexExchange> exchange_;
};

}  // namespace quarn::io::test
