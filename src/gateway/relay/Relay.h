#pragma once
// The two directions of one extension's relay: "trunk side" copies the client's bytes from the
// extension to the target, "server side" the target's bytes back. Each direction alternates
// one read and one write (ReadHandler, WriteHandler), of kBlockBytes at most, larger once a read
// fills its block (kBulkBlockBytes, kBulkToTargetBytes); the relay holds what both directions
// share and decides how they end, and knows neither handler (ReadHandler::startRelay starts it):
// - the orderly end of one source (FIN) is passed on as a half-close of the other side once its
//   bytes are written, and the other direction goes on; when both have ended, both sides close;
// - any other failure closes both sides; a failed write toward the target resets the extension,
//   so the client always learns that its bytes were not delivered.
//
// Ownership: shared by the handlers of both directions (the pending operations hold them). The
// relay holds the extension and both streams weakly: the exchange owns the extension, and the
// extension's data owns the target connection. Threads: any; each direction runs on the strand
// of the stream it waits on.

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>

#include "quarn/io/net/IAsyncStream.h"
#include "quarn/io/net/IMultiplexExtension.h"

namespace zrb::core {

class Relay {
 public:
  // The block read at once in either direction while the source is quiet ...
  static constexpr std::size_t kBlockBytes = 16384;
  // ... from the target once a read has filled its block: four times fewer reads, writes,
  // handlers and frames per byte towards the client, the target's bytes read straight into the
  // block, which leaves as one frame (the largest) ...
  static constexpr std::size_t kBulkBlockBytes = 64 * 1024;
  // ... and from the client: more of each frame goes straight into the waiting block instead of
  // through the stream's receive buffer. Measured, gateway on one worker, bulk upload, CPU
  // seconds per GiB: 16 KiB 0.83-1.01, 32 KiB 0.76-0.89, 64 KiB 0.96-1.05 (its writes to the
  // target socket cost more kernel time than they save).
  static constexpr std::size_t kBulkToTargetBytes = 32 * 1024;

  enum Direction { kToTarget = 0, kToClient = 1 };

  Relay(const std::shared_ptr<quarn::io::IMultiplexExtension>& extension,
        const std::shared_ptr<quarn::io::IAsyncStream>& target, std::string userId);

  // "trunk side" or "server side".
  static const char* name(Direction direction);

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
