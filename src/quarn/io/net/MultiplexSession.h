#pragma once
// Layer-internal: the multiplexed exchange, yamux version 0 over an IAsyncStream, for the gateway
// side (accepts odd stream ids, opens none) and the client side (opens odd ids).
//
// Threads: one mutex (in the MultiplexCore) guards the session and all its streams; it is never
// held while program code runs (handlers are posted to the streams' strands, predicates run after
// it is released).
// I/O: one read of the byte stream is always pending while the session runs and one coalesced
// write at most; frames of many streams are parsed per read and written per write.
// Ownership, without cycles: program code holds the session; the session holds its open streams;
// a stream holds only the core. The pending read (and write) of the byte stream hold the Run,
// which holds the session and every program handler that waits on it (the close callback, pings,
// the streams' pending reads and writes), since those handlers often hold the exchange or their
// stream. A running session lives until it ends; when the context drops the pending operations
// uncalled (it is being destroyed), the Run goes with them and takes the handlers along.

#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "quarn/base/SafeByteAllocator.h"
#include "quarn/base/WipedBuffer.h"
#include "quarn/io/net/AsioIOContext.h"
#include "quarn/io/net/IAsyncMessageStream.h"
#include "quarn/io/net/IAsyncMultiplexClientConnectionHandler.h"
#include "quarn/io/net/IMultiplexExchange.h"
#include "quarn/io/net/LayerLock.h"
#include "quarn/io/net/MultiplexCore.h"
#include "quarn/io/net/MultiplexStream.h"
#include "quarn/io/net/ReceiveQueue.h"
#include "quarn/io/net/StreamFactory.h"
#include "quarn/io/net/YamuxFrame.h"
#include "quarn/io/net/YamuxFrameParser.h"

namespace quarn::io {

class MultiplexSession final : public IMultiplexExchange,
                               public std::enable_shared_from_this<MultiplexSession> {
 public:
  enum class Role { kGateway, kClient };

  MultiplexSession(AsioIOContext& context, std::string name,
                   std::shared_ptr<IAsyncMessageStream> messageStream, Role role,
                   std::shared_ptr<IAsyncMultiplexClientConnectionHandler> handler,
                   const MultiplexSettings& settings);
  ~MultiplexSession() override;

  void start() override;
  bool isAlive() const override;
  void close() override;
  std::size_t closeExtensions(const ExtensionPredicate& predicate) override;
  void setCloseCallback(CloseCallback callback) override;
  std::shared_ptr<IMultiplexExtension> openExtension() override;
  void ping(PingCallback callback) override;
  const std::string& getName() const override { return name_; }
  std::size_t getExtensionCount() const override;

  AsioIOContext& getAsioIOContext() const noexcept { return context_; }

  // Received bytes the streams hold for their readers now, and the most held at once.
  std::size_t getBufferedBytes() const;
  std::size_t getPeakBufferedBytes() const;

  using Clock = std::chrono::steady_clock;

 private:
  friend class MultiplexStream;
  class Run;
  class Reader;
  class Writer;
  class Frames;
  enum class State { kCreated, kRunning, kEnded };

  // Byte stream events; `run` is the one the completed operation held.
  void onRead(const std::shared_ptr<Run>& run, const boost::system::error_code& error);
  void onWritten(const std::shared_ptr<Run>& run, const boost::system::error_code& error);
  // Runs a program callback (ping, close) through the context, never inside the session's call.
  template <typename Callback>
  void postCallback(Callback callback);

  // Session mutex held for all of the following.
  void startReadLocked(std::shared_ptr<Run> run);
  // The pending operations dropped the run uncalled (its context is being destroyed): the
  // session ends without calling anything; what must be released outside the lock goes to `out`.
  void runDroppedLocked(std::vector<std::shared_ptr<void>>& out);
  // Parses `size` bytes; false once the session has ended (a protocol violation, a go away).
  bool parseLocked(const unsigned char* data, std::size_t size);
  bool handleHeaderLocked(const yamux::Header& header);
  bool handleStreamFrameLocked(const yamux::Header& header);
  void finishPayloadLocked();
  void applyStreamFlagsLocked(const std::shared_ptr<MultiplexStream>& stream, std::uint16_t flags);
  void acceptStreamLocked(std::uint32_t id);
  // Enters a new stream into the table, its pending operations into the run.
  std::shared_ptr<MultiplexStream> addStreamLocked(std::uint32_t id);
  void emitLocked(std::uint8_t type, std::uint16_t flags, std::uint32_t streamId,
                  std::uint32_t length);
  void scheduleLocked(const std::shared_ptr<MultiplexStream>& stream);
  void stageLocked();
  // Completes the writes that staging finished (see MultiplexStream::StagedCompletion).
  void postCompletedLocked();
  void flushLocked();
  // The hop of a program call's flush, posted once the call has let go of the mutex. Declared
  // before the call's LayerLock, so that it is destroyed after it. A worker woken while the
  // caller still held the mutex would wait for it at once: on a CPU it shares with the caller it
  // preempts the caller, sleeps on the mutex and is woken once more, before it sends anything.
  class ProgramFlush {
   public:
    ProgramFlush() = default;
    ~ProgramFlush();
    ProgramFlush(const ProgramFlush&) = delete;
    ProgramFlush& operator=(const ProgramFlush&) = delete;

   private:
    friend class MultiplexSession;
    std::weak_ptr<MultiplexSession> session_;  // set when a hop is due
  };
  // The flush after a program call (a stream's read, write or close, a new extension, a ping).
  // Inside a layer callback it is flushLocked(); from a program thread it is one hop to the byte
  // stream's strand (see the definition), which `flush` posts.
  void flushForProgramLocked(ProgramFlush& flush);
  // Runs on flushStrand_: the flush a program call asked for.
  void runProgramFlush();
  void removeStreamLocked(MultiplexStream& stream);
  void resetStreamLocked(MultiplexStream& stream, boost::system::error_code error, bool sendRst);
  void protocolErrorLocked(const char* what);
  // Received bytes that a stream takes into its buffer, or that leave it.
  void addBufferedLocked(std::size_t bytes);
  void removeBufferedLocked(std::size_t bytes);
  // Near this session's or the context's buffer budget (see BufferBudget).
  bool underBufferPressureLocked() const;
  // Past a budget: resets the streams that hold the most until under it again.
  void enforceBufferBudgetLocked();
  // Ends the session: streams fail with `streamError`, the close callback gets `reason`. With
  // `goAway` the code is sent before the byte stream is closed; else it is closed at once.
  void endLocked(boost::system::error_code reason, const yamux::GoAwayCode* goAway);
  void closeByteStreamLocked();
  // The round trip last measured with the session's own ping (zero: none yet). Asks for a fresh
  // sample when the last one is old, so that it reflects the byte stream's current queues.
  Clock::duration roundTripLocked();

  // Fixed after construction.
  AsioIOContext& context_;
  ObjectCount count_;
  const std::string name_;
  const Role role_;
  const MultiplexSettings settings_;
  // Shared: the message stream (and through it the byte stream) lives as long as the session.
  const std::shared_ptr<IAsyncMessageStream> messageStream_;
  const std::shared_ptr<IAsyncStream> stream_;
  // Shared: the program's handler of new extensions.
  const std::shared_ptr<IAsyncMultiplexClientConnectionHandler> handler_;
  // Where flushForProgramLocked's hop runs: the byte stream's strand (a session's own when the
  // byte stream has none).
  const AsioIOContext::Strand flushStrand_;

  const std::shared_ptr<MultiplexCore> core_;
  std::mutex& mutex_;  // the core's

  // Guarded by mutex_.
  State state_ = State::kCreated;
  // Not owned: set while the session runs (the pending operations own the run).
  Run* run_ = nullptr;
  CloseCallback closeCallback_;  // set before start; the run holds it afterwards
  std::unordered_map<std::uint32_t, std::shared_ptr<MultiplexStream>> streams_;
  // Streams with data to send, round robin. A list, not a deque: an empty deque still holds a
  // block of its own, which every idle session would keep.
  std::list<std::shared_ptr<MultiplexStream>> ready_;
  std::vector<MultiplexStream::StagedCompletion> completed_;  // by stageLocked, until posted
  // Streams whose waiting read the parse under way is filling (MultiplexStream::receiveLocked).
  std::vector<std::shared_ptr<MultiplexStream>> filling_;
  // Frames waiting for the next write: the first staged_ bytes of staging_ (the rest is the
  // old content of a reused buffer, see yamux::FrameWriter).
  quarn::base::SecureBytes staging_;
  std::size_t staged_ = 0;
  // Used by the byte stream while a read / write is pending, else guarded by mutex_. Both keep
  // their size after use: the next read replaces the content, and the write buffer becomes the
  // next staging buffer. A TLS stream reads into readDirect_ instead of readBuffer_ (see
  // IDirectReadHandler), which it grows without zeroing; its size is 0 but after such a read.
  quarn::base::SecureBytes readBuffer_;
  quarn::base::WipedBuffer readDirect_;
  quarn::base::SecureBytes writeBuffer_;
  bool writing_ = false;
  bool reading_ = false;
  bool flushQueued_ = false;  // flushForProgramLocked's hop is on its way
  bool readPaused_ = false;  // too much output waits for the byte stream
  bool closeAfterFlush_ = false;
  bool byteStreamClosed_ = false;
  bool peerGoAway_ = false;
  std::uint8_t shortReads_ = 0;  // reads in a row that were short (up to kQuietShortReads)
  std::uint32_t nextStreamId_ = 1;
  std::uint32_t nextPingValue_ = 1;
  std::size_t readSize_;
  std::size_t buffered_ = 0;  // received bytes in the streams' buffers
  std::size_t bufferedPeak_ = 0;
  // Round trip measurement for the streams' window growth.
  Clock::duration roundTrip_{};
  Clock::time_point roundTripMeasured_{};
  Clock::time_point roundTripPingSent_{};
  std::uint32_t roundTripPingValue_ = 0;
  bool roundTripPingPending_ = false;
  std::unique_ptr<boost::asio::steady_timer> closeTimer_;
  yamux::FrameParser parser_;
  // The data frame whose payload is being read.
  std::uint16_t payloadFlags_ = 0;  // flags applied once the payload is in
  std::uint32_t payloadId_ = 0;
  std::shared_ptr<MultiplexStream> payloadStream_;  // empty: the payload is dropped
};

}  // namespace quarn::io
