#pragma once
// Layer-internal: the yamux (version 0) protocol of one multiplexed exchange, without I/O, locks,
// threads or a clock: received bytes go in (with the time they arrived), frames to send and
// events come out. It keeps the stream table, the windows and credit, the pings, the go away,
// the buffer budget and the protocol errors; the driver moves bytes between it and the byte
// stream, takes the events and runs the program's handlers. Not thread-safe: one thread at a
// time (see quarn/io/net/ConnectionModel.h).
//
// Streams: the engine keeps each stream's state (StreamState) to itself, named by a StreamKey;
// the program's handle of a stream holds only the key. A state stays while the stream is in the
// protocol or its handle holds it (release() says the handle has gone), so that a handle kept
// after the stream or the session has ended still reads what arrived, then the end.
//
// Output: frames collect in a staging buffer; stage() adds the queued data of the streams (round
// robin, within their send windows) and takeOutput() hands all of it to the driver for one
// write. Events: the completions of the program's reads and writes, streams the peer opened,
// answered pings, changes of what a handle reports (open, readable, finished), the end of the
// session; they collect in events() in the order they happened.

#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "quarn/base/SafeByteAllocator.h"
#include "quarn/io/net/BufferBudget.h"
#include "quarn/io/yamux/Frame.h"
#include "quarn/io/yamux/FrameParser.h"
#include "quarn/io/yamux/FrameWriter.h"
#include "quarn/io/yamux/ReceiveQueue.h"
#include "quarn/io/yamux/StreamState.h"

namespace quarn::io::yamux {

// The gateway side accepts odd stream ids and opens none; the client side opens odd ids.
enum class Role { kGateway, kClient };

struct Limits {
  std::size_t maxOpenStreams = 1024;
  std::uint32_t maxStreamWindow = 16 * 1024 * 1024;
  std::size_t maxBufferedBytes = 32 * 1024 * 1024;
};

// Names a stream's state for as long as the engine keeps it.
struct StreamKey {
  std::uint32_t id = 0;
  std::uint64_t serial = 0;  // never given twice in a session (the peer may reuse an id)
};

// What a stream's handle reports to other threads (Event::Kind::kChanged).
enum StreamFlags : std::uint8_t {
  kStreamOpen = 1,      // neither closed by the program nor reset
  kStreamReadable = 2,  // open, and a read may still deliver bytes
  kStreamFinished = 4,  // out of the protocol, and closed or reset: its handle keeps no data
  kStreamLeft = 8,      // out of the protocol (the table of ids)
};

struct Event {
  enum class Kind : std::uint8_t {
    kAccepted,      // the peer opened `stream`
    kReadDone,      // `read` of `stream` completes with `error` (its buffer holds the bytes)
    kWriteDone,     // `write` of `stream` completes with `error`
    kChanged,       // the StreamFlags of `stream` are now `value`
    kPingAnswered,  // the ping of `value` was answered
    kEnded,         // the session ended with `error`; `value` 1 when a go away is staged
  };
  Kind kind;
  StreamKey stream;
  std::shared_ptr<IAsyncReadHandler> read;
  std::shared_ptr<IAsyncWriteHandler> write;
  boost::system::error_code error;
  std::uint32_t value = 0;
};

class Engine {
  using Stream = StreamState;

 public:
  // Data staged for one write at most; control frames may exceed it.
  static constexpr std::size_t kMaxStagedBytes = 256 * 1024;
  // A stream's share of the staging area per round-robin turn, and the largest data frame.
  static constexpr std::size_t kMaxFramePayload = 64 * 1024;
  // Free receive blocks kept for the streams (1 MiB).
  static constexpr std::size_t kPooledBlocks = 64;
  // A round trip sample older than this is renewed when a stream next asks for it.
  static constexpr std::chrono::seconds kRoundTripMaxAge{2};

  // `shared`: the budget of all the sessions of the I/O context.
  Engine(std::string name, Role role, const Limits& limits, BufferBudget& shared);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // ---- the session
  bool isRunning() const noexcept { return running_; }
  // Bytes from the peer; false once the session has ended (a violation, a go away).
  bool receive(const unsigned char* data, std::size_t size, Clock::time_point now);
  // A new stream of this (client) side, its SYN staged. Throws IllegalStateException for the
  // gateway side, once ended, and at the stream cap.
  StreamKey open(Clock::time_point now);
  // Stages a ping; its answer comes as kPingAnswered with the value returned.
  std::uint32_t ping();
  // Ends the session from this side: every open stream reset, then go away 0.
  void close();
  // The byte stream failed (or ended): the session ends with `reason`, sending nothing more.
  void fail(boost::system::error_code reason);
  // The driver goes away without calling anything (its I/O context dropped the operations):
  // the session ends without events; the handlers it held go to `out`.
  void drop(std::vector<std::shared_ptr<void>>& out);
  // Streams in the protocol.
  std::size_t streamCount() const noexcept { return byId_.size(); }
  // The streams in the protocol that are neither closed by the program nor reset.
  std::vector<StreamKey> openStreams() const;
  // Received bytes the streams hold for their readers now, and the most held at once.
  std::size_t buffered() const noexcept { return buffered_; }
  std::size_t bufferedPeak() const noexcept { return bufferedPeak_; }
  const std::string& name() const noexcept { return name_; }
  Role role() const noexcept { return role_; }

  // ---- output and events
  // Stages the streams' queued data and due FINs (not once the session has ended).
  void stage();
  std::size_t staged() const noexcept { return staged_; }
  // True when stage() would have something to hand on.
  bool wantsFlush() const noexcept { return staged_ != 0 || !ready_.empty(); }
  // Swaps the staged frames into `into` (cut to their size); the old content of `into` becomes
  // the next staging buffer.
  void takeOutput(quarn::base::SecureBytes& into);
  std::vector<Event>& events() noexcept { return events_; }

  // ---- a stream's program calls (with the key of a state the handle has not released)
  void read(StreamKey stream, std::shared_ptr<IAsyncReadHandler> handler, std::size_t maxBytes,
            Clock::time_point now);
  void write(StreamKey stream, std::shared_ptr<IAsyncWriteHandler> handler);
  void closeStream(StreamKey stream, Clock::time_point now);
  void shutdownWrite(StreamKey stream);
  void reset(StreamKey stream, Clock::time_point now);
  // The stream's handle has gone: its state goes once the stream is out of the protocol, and
  // with it the bytes nobody will read.
  void release(StreamKey stream);

  // For tests and checks: the windows of a stream in each direction, and whether it has ended.
  std::uint32_t receiveWindow(StreamKey stream) const;
  std::uint32_t sendWindow(StreamKey stream) const;
  bool isEnded(StreamKey stream) const;

 private:
  class Frames;
  enum class Admission { kAdmitted, kUnwanted, kBeyondWindow };

  // Parsing.
  bool onHeader(const Header& header);
  bool onStreamFrame(const Header& header);
  void onPayload(const unsigned char* data, std::size_t size);
  void finishPayload();
  void applyStreamFlags(Stream& stream, std::uint16_t flags);
  void accept(std::uint32_t id);
  Stream& add(std::uint32_t id);
  Stream& state(StreamKey key);
  const Stream& state(StreamKey key) const;
  Stream* find(std::uint64_t serial) noexcept;
  static StreamKey keyOf(const Stream& stream) noexcept { return {stream.id, stream.serial}; }
  Admission admitPayload(Stream& stream, std::uint32_t length);
  void receiveInto(Stream& stream, const unsigned char* data, std::size_t size);

  // Reading.
  void completeFilledRead(Stream& stream);
  void deliverBuffered(Stream& stream, std::shared_ptr<IAsyncReadHandler> handler,
                       std::size_t maxBytes);
  void completeRead(Stream& stream, std::shared_ptr<IAsyncReadHandler> handler,
                    boost::system::error_code error);
  void completeWrite(Stream& stream, std::shared_ptr<IAsyncWriteHandler> handler,
                     boost::system::error_code error);
  void consumed(Stream& stream, std::size_t bytes);
  void returnCredit(Stream& stream);
  void growWindow(Stream& stream);
  void peerFinished(Stream& stream);

  // Writing.
  void emit(std::uint8_t type, std::uint16_t flags, std::uint32_t streamId, std::uint32_t length);
  void schedule(Stream& stream);
  // Stages a stream's queued data (at most `quantum`, within its window and `budget`, which it
  // lowers) and its FIN when due. True when it has ended both ways and leaves the table.
  bool stageStream(Stream& stream, FrameWriter& out, std::size_t& budget, std::size_t quantum);
  void stageWrites(Stream& stream, FrameWriter& out, std::size_t& budget, std::size_t quantum);
  bool hasQueuedWrites(const Stream& stream) const noexcept {
    return stream.writesHead < stream.writes.size();
  }
  bool hasStageableData(const Stream& stream) const;
  bool wantsFin(const Stream& stream) const;

  // Streams and the end.
  // Takes the stream out of the protocol; its state goes too when its handle has gone.
  void remove(Stream& stream);
  void forget(Stream& stream);
  void resetStream(Stream& stream, boost::system::error_code error, bool sendRst);
  // Fails every pending operation (peer reset, local reset or the end of the session).
  void abort(Stream& stream, boost::system::error_code error);
  void releaseReceiveBuffer(Stream& stream);
  // Reports the stream's StreamFlags (kChanged) when they changed.
  void publish(Stream& stream);
  void protocolError(const char* what);
  void end(boost::system::error_code reason, const GoAwayCode* goAway);

  // The buffer budget.
  void addBuffered(std::size_t bytes);
  void removeBuffered(std::size_t bytes);
  bool underBufferPressure() const;
  void enforceBufferBudget();
  // The round trip last measured with the session's own ping (zero: none yet); asks for a fresh
  // sample when the last one is old.
  Clock::duration roundTrip();

  // Fixed after construction.
  const std::string name_;
  const Role role_;
  const Limits limits_;
  BufferBudget& shared_;

  bool running_ = true;
  bool peerGoAway_ = false;
  Clock::time_point now_{};  // the time the driver gave last
  // Every state, by serial; node-based, so a state stays where it is while it lives.
  std::unordered_map<std::uint64_t, Stream> states_;
  // The streams in the protocol, by id.
  std::unordered_map<std::uint32_t, Stream*> byId_;
  std::uint64_t nextSerial_ = 1;
  // Streams with data to send, round robin (by serial). A list, not a deque: an empty deque
  // still holds a block of its own, which every idle session would keep.
  std::list<std::uint64_t> ready_;
  // Streams whose waiting read the parse under way is filling (by serial).
  std::vector<std::uint64_t> filling_;
  std::vector<Event> events_;
  // Frames waiting for the next write: the first staged_ bytes of staging_ (the rest is the old
  // content of a reused buffer, see FrameWriter).
  quarn::base::SecureBytes staging_;
  std::size_t staged_ = 0;
  BlockPool blocks_;
  std::uint32_t nextStreamId_ = 1;
  std::uint32_t nextPingValue_ = 1;
  std::size_t buffered_ = 0;  // received bytes in the streams' buffers
  std::size_t bufferedPeak_ = 0;
  // Round trip measurement for the streams' window growth.
  Clock::duration roundTrip_{};
  Clock::time_point roundTripMeasured_{};
  Clock::time_point roundTripPingSent_{};
  std::uint32_t roundTripPingValue_ = 0;
  bool roundTripPingPending_ = false;
  FrameParser parser_;
  // The data frame whose payload is being read.
  std::uint16_t payloadFlags_ = 0;  // applied once the payload is in
  std::uint32_t payloadId_ = 0;
  Stream* payloadStream_ = nullptr;  // null: the payload is dropped
};

}  // namespace quarn::io::yamux
