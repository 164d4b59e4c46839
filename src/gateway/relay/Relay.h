#pragma once
// The two directions of one extension's relay: "trunk side" copies the client's bytes from the
// extension to the target, "server side" the target's bytes back. Each direction alternates
// one read of at most kBlockBytes and one write (ReadHandler, WriteHandler); the relay holds what
// both directions share and decides how they end, and knows neither handler
// (ReadHandler::startRelay starts it):
// - the orderly end of one source (FIN) is passed on as a half-close of the other side once its
//   bytes are written, and the other direction goes on; when both have ended, both sides close;
// - any other failure closes both sides; a failed write toward the target resets the extension,
//   so the client always learns that its bytes were not delivered.
// Bulk throughput does not need larger blocks: the TCP stream serves consecutive reads from its
// read-ahead, and the multiplexed session and the TLS stream gather the blocks written while a
// send is in flight into one batch.
//
// Ownership: shared by the handlers of both directions (the pending operations hold them). The
// relay holds the extension and both streams weakly: the exchange owns the extension, and the
// extension's data owns the target connection. Threads: any; each direction runs where the
// handlers of the stream it waits on run. The gateway's target sockets run where their extension's
// handlers do, so both directions of its relays run one at a time; the relay does not rely on
// it (the count of ended directions stays atomic), so that it serves any two streams.

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>

#include "quarn/io/net/IAsyncStream.h"
#include "quarn/io/net/IMultiplexExtension.h"

namespace zrb::core {

class Relay {
 public:
  // The most one read asks for, in either direction.
  static constexpr std::size_t kBlockBytes = 16384;

  enum Direction { kToTarget = 0, kToClient = 1 };

  Relay(const std::shared_ptr<quarn::io::IMultiplexExtension>& extension,
        const std::shared_ptr<quarn::io::IAsyncStream>& target, std::string userId);

  // "trunk side" or "server side".
  static const char* name(Direction direction);
  // The flag each direction's handlers carry: what a failed write in that direction ends.
  // true ("server side", writing to the client): both sides are closed (closeBoth).
  // false ("trunk side", writing to the target): the extension is reset and the target closed
  // (abort) rather than leaving both open with that direction stopped: a client whose bytes
  // can no longer be delivered must learn it, not go on filling a window nobody reads.
  static bool closeBothOnWriteError(Direction direction) { return direction == kToClient; }

  std::shared_ptr<quarn::io::IAsyncStream> source(Direction direction) const;
  std::shared_ptr<quarn::io::IAsyncStream> destination(Direction direction) const;
  const std::string& userId() const { return userId_; }

  // The source of `direction` ended in order and every byte it gave has been written.
  void endOfData(Direction direction);
  // Closes the extension's stream, then the target stream (whichever is still there).
  void closeBoth();
  // Bytes of the client could not be delivered: resets the extension, so that the client learns
  // it at once (a close would tell it nothing once the extension's end was sent, and its bytes
  // in flight would only fill a window that nobody reads), then closes the target stream.
  void abort();

 private:
  // Fixed after construction.
  const std::weak_ptr<quarn::io::IMultiplexExtension> extension_;
  const std::weak_ptr<quarn::io::IAsyncStream> extensionStream_;
  const std::weak_ptr<quarn::io::IAsyncStream> targetStream_;
  const std::string userId_;

  std::atomic<int> endedDirections_{0};
};

}  // namespace zrb::core
