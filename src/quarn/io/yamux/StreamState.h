#pragma once
// Layer-internal: the protocol state of one yamux stream, as the Engine keeps it in its table:
// its windows and credit, the bytes received and not yet read, the program's pending read and
// queued writes, and how far it has ended. A plain struct that only the Engine reads or changes;
// see quarn/io/net/ConnectionModel.h for the thread that drives the engine.
//
// The pending operations are the program's handlers, which often hold the stream's handle: the
// engine lets go of them whenever the stream leaves its table (reset, ended both ways, or the end
// of the session), which breaks that cycle.

#include <boost/system/error_code.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "quarn/io/net/IAsyncReadHandler.h"
#include "quarn/io/net/IAsyncWriteHandler.h"
#include "quarn/io/yamux/Frame.h"
#include "quarn/io/yamux/ReceiveQueue.h"

namespace quarn::io::yamux {

using Clock = std::chrono::steady_clock;

struct StreamState {
  struct PendingWrite {
    std::shared_ptr<IAsyncWriteHandler> handler;
    std::size_t offset = 0;
    // Set for a write refused while earlier ones were queued: it completes with this error in
    // its turn, sending nothing, so that writes complete in the order they were made.
    boost::system::error_code refusal;
    bool carriesData() const { return !refusal && offset < handler->getBuffer().size(); }
  };

  // `now`: when the stream opened (the start of its first window growth epoch).
  StreamState(std::uint32_t streamId, std::uint64_t streamSerial, Clock::time_point now) noexcept
      : id(streamId), serial(streamSerial), epochStart(now) {}
  StreamState(const StreamState&) = delete;
  StreamState& operator=(const StreamState&) = delete;

  const std::uint32_t id;
  const std::uint64_t serial;  // the table's key: never given twice (the peer may reuse an id)
  // The program's pending read, and the bytes the parse under way has put into its buffer: it
  // completes at the parse's end, so that the frames of one byte stream read fill one read.
  std::shared_ptr<IAsyncReadHandler> read;
  std::size_t readMax = 0;
  std::size_t readFilled = 0;
  std::vector<PendingWrite> writes;  // queued writes, from writesHead
  std::size_t writesHead = 0;
  ReceiveQueue received;  // bytes not yet read (blocks from the engine's pool)
  std::uint32_t receiveWindow = kInitialWindow;  // bytes the peer may still send
  std::uint32_t sendWindow = kInitialWindow;     // bytes we may still send
  std::uint32_t windowCredit = 0;  // bytes consumed here and not yet returned to the peer
  std::uint32_t windowSize = kInitialWindow;  // receive window granted in all (grows)
  // Window growth: bytes consumed since the epoch began; an epoch ends with a window's worth.
  Clock::time_point epochStart;
  std::uint64_t epochConsumed = 0;
  bool localClosed = false;  // closed by the program: no more reads, FIN after the queued data
  bool writeShut = false;    // FIN wanted after the queued data
  bool finSent = false;
  bool finReceived = false;
  bool reset = false;  // RST sent or received, or the session ended
  bool inReadyList = false;
  bool removed = false;        // no longer in the protocol (the table of ids)
  bool released = false;       // the program's handle has gone: kept only while in the protocol
  std::uint8_t published = 0;  // the StreamFlags last reported (Event::Kind::kChanged)
  boost::system::error_code failure;  // why the stream was reset
};

}  // namespace quarn::io::yamux
