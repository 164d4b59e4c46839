#pragma once
// Layer-internal: the state of one yamux stream, as the Engine keeps it: its windows and credit,
// the bytes received and not yet read, the program's pending read and queued writes, and how far
// it has ended. Only the Engine reads or changes it; the multiplexed exchange's stream handle
// derives from it, so that one allocation holds both. Not thread-safe: only the executor that
// drives the engine touches it, but for the few answers other threads may ask for (open,
// readable, the program's data), which the engine publishes in atomics.
//
// The pending operations are the program's handlers, which often hold the handle (and so this
// state): the engine lets go of them whenever the stream leaves its table (reset, ended both
// ways, or the end of the session), which breaks that cycle.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "quarn/io/net/IAsyncReadHandler.h"
#include "quarn/io/net/IAsyncWriteHandler.h"
#include "quarn/io/net/IMultiplexExtensionData.h"
#include "quarn/io/yamux/Frame.h"
#include "quarn/io/yamux/ReceiveQueue.h"

namespace quarn::io::yamux {

using Clock = std::chrono::steady_clock;

class Engine;

class Stream : public std::enable_shared_from_this<Stream> {
 public:
  // `now`: when the stream opened (the start of its first window growth epoch).
  Stream(std::uint32_t id, Clock::time_point now) noexcept : id_(id), epochStart_(now) {}
  virtual ~Stream() = default;
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  std::uint32_t id() const noexcept { return id_; }
  // Received bytes that wait for a reader (read off the driver's executor only by the last
  // owner).
  std::size_t receivedBytes() const noexcept { return received_.size(); }

 private:
  friend class Engine;

  struct PendingWrite {
    std::shared_ptr<IAsyncWriteHandler> handler;
    std::size_t offset = 0;
    // Set for a write refused while earlier ones were queued: it completes with this error in
    // its turn, sending nothing, so that writes complete in the order they were made.
    boost::system::error_code refusal;
    bool carriesData() const { return !refusal && offset < handler->getBuffer().size(); }
  };

  const std::uint32_t id_;
  // Any thread: the program sets it where it likes; the engine lets go of it when the stream
  // has finished (see Engine::setData).
  std::atomic<std::shared_ptr<IMultiplexExtensionData>> data_;
  // The program's pending read, and the bytes the parse under way has put into its buffer: it
  // completes at the parse's end, so that the frames of one byte stream read fill one read.
  std::shared_ptr<IAsyncReadHandler> read_;
  std::size_t readMax_ = 0;
  std::size_t readFilled_ = 0;
  std::vector<PendingWrite> writes_;  // queued writes, from writesHead_
  std::size_t writesHead_ = 0;
  ReceiveQueue received_;  // bytes not yet read (blocks from the engine's pool)
  std::uint32_t receiveWindow_ = kInitialWindow;  // bytes the peer may still send
  std::uint32_t sendWindow_ = kInitialWindow;     // bytes we may still send
  std::uint32_t windowCredit_ = 0;  // bytes consumed here and not yet returned to the peer
  std::uint32_t windowSize_ = kInitialWindow;  // receive window granted in all (grows)
  // Window growth: bytes consumed since the epoch began; an epoch ends with a window's worth.
  Clock::time_point epochStart_;
  std::uint64_t epochConsumed_ = 0;
  bool localClosed_ = false;  // closed by the program: no more reads, FIN after the queued data
  bool writeShut_ = false;    // FIN wanted after the queued data
  bool finSent_ = false;
  bool finReceived_ = false;
  bool reset_ = false;  // RST sent or received, or the session ended
  bool inReadyList_ = false;
  bool removed_ = false;               // no longer in the engine's table
  boost::system::error_code failure_;  // why the stream was reset
  // Published by the engine (Engine::publish) whenever the fields they follow change, for
  // threads other than the driver's.
  std::atomic<bool> open_{true};
  std::atomic<bool> readable_{true};
  std::atomic<bool> finished_{false};  // left the table, and closed or reset
};

// Makes the state of a stream the engine opens or accepts (the driver's stream handle).
class StreamMaker {
 public:
  virtual ~StreamMaker() = default;
  virtual std::shared_ptr<Stream> makeStream(std::uint32_t id, Clock::time_point now) = 0;
};

}  // namespace quarn::io::yamux
