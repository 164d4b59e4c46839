#pragma once
// Layer-internal: one yamux stream of a MultiplexSession, both the extension and its byte stream
// (getStream returns this object). All state is guarded by the core's mutex; handlers run on the
// stream's own strand. The session holds open streams; a stream holds only the core, so program
// code may keep using it after the session is gone (every operation then fails, or delivers what
// was already received). The program's pending read and writes are held by the session's run,
// never by the stream: they usually hold the stream.
//
// Memory: an idle stream keeps no buffers; received bytes are buffered only while the program is
// not reading (at most the receive window, and within the session's buffer budget), and queued
// writes are the program's own buffers.

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "quarn/base/SafeByteAllocator.h"
#include "quarn/io/net/AsioIOContext.h"
#include "quarn/io/net/IAsyncStream.h"
#include "quarn/io/net/IMultiplexExtension.h"
#include "quarn/io/net/MultiplexCore.h"
#include "quarn/io/net/ReceiveQueue.h"
#include "quarn/io/net/StrandedStream.h"
#include "quarn/io/net/YamuxFrame.h"
#include "quarn/io/net/YamuxFrameWriter.h"

namespace quarn::io {

class MultiplexSession;

class MultiplexStream final : public IAsyncStream,
                              public IMultiplexExtension,
                              public StrandedStream,
                              public std::enable_shared_from_this<MultiplexStream> {
 public:
  MultiplexStream(std::shared_ptr<MultiplexCore> core, std::uint32_t id);
  ~MultiplexStream() override;

  // IAsyncStream.
  void read(std::size_t maxBytes, std::shared_ptr<IAsyncReadHandler> handler) override;
  void write(std::shared_ptr<IAsyncWriteHandler> handler) override;
  bool isOpen() const override;
  bool isReadable() const override;
  void close() override;
  IIOContext& getIOContext() const override;
  const AsioIOContext::Strand& getStrand() const noexcept override { return strand_; }

  // IMultiplexExtension.
  std::shared_ptr<IAsyncStream> getStream() const override;
  void setExtensionData(std::shared_ptr<IMultiplexExtensionData> data) override;
  std::shared_ptr<IMultiplexExtensionData> getExtensionData() const override;
  std::uint32_t getId() const override { return id_; }
  void shutdownWrite() override;
  void reset() override;

  struct PendingWrite {
    std::shared_ptr<IAsyncWriteHandler> handler;
    std::size_t offset = 0;
    // Set for a write refused while earlier ones were queued: it completes with this error in
    // its turn, sending nothing, so that writes complete in the order they were made.
    boost::system::error_code refusal;
    bool carriesData() const { return !refusal && offset < handler->getBuffer().size(); }
  };
  // The program's handlers waiting on one stream, held by the session's run (guarded by the
  // core's mutex).
  struct Operations {
    std::shared_ptr<IAsyncReadHandler> read;
    std::size_t readMax = 0;
    // Bytes put into read's buffer by the parse under way; it completes at the parse's end, so
    // that the frames of one byte stream read fill one program read (see receiveLocked).
    std::size_t readFilled = 0;
    std::vector<PendingWrite> writes;  // queued writes, from writesHead
    std::size_t writesHead = 0;
  };

 private:
  friend class MultiplexSession;

  // Core mutex held for all of these (the session calls them while it lives).
  void postRead(std::shared_ptr<IAsyncReadHandler> handler, boost::system::error_code error);
  void postWrite(std::shared_ptr<IAsyncWriteHandler> handler, boost::system::error_code error);
  // A window update from the peer.
  void addSendWindowLocked(std::uint32_t delta);
  // A data frame's payload announced for this stream: taken from the receive window, or not
  // wanted (this side closed, or the peer had ended), or a violation (beyond the window).
  enum class Admission { kAdmitted, kUnwanted, kBeyondWindow };
  Admission admitPayloadLocked(std::uint32_t length);
  // Payload bytes that arrived for this stream.
  void receiveLocked(const unsigned char* data, std::size_t size);
  // Completes the read that receiveLocked has been filling, if any.
  void completeFilledReadLocked();
  // Copies buffered bytes into `handler`'s buffer and completes it.
  void deliverBufferedLocked(std::shared_ptr<IAsyncReadHandler> handler, std::size_t maxBytes);
  void consumedLocked(std::size_t bytes);
  // Returns consumed bytes to the sender as window credit, as far as the buffer budget allows.
  void returnCreditLocked();
  void growWindowLocked(MultiplexSession& session);
  void peerFinishedLocked();
  // Fails every pending operation (peer reset, local reset or the end of the session).
  void abortLocked(boost::system::error_code error);
  void releaseReceiveBufferLocked();
  // Once the stream has left the session and is closed or reset, its data goes: data often holds
  // the stream itself (a message stream over it), and that cycle must not outlive the stream.
  void releaseDataIfFinishedLocked();
  bool hasStageableDataLocked() const;
  // A write whose data has been staged (or that was refused in its turn): the session completes
  // it once the byte stream's write that carries the data has started.
  struct StagedCompletion {
    std::shared_ptr<MultiplexStream> stream;
    std::shared_ptr<IAsyncWriteHandler> handler;
    boost::system::error_code error;
  };
  // Stages queued data (at most `quantum` bytes of it, within the send window and `budget`,
  // which it lowers) and the FIN when it is due; the writes it finishes go to `completed`. True
  // when the stream has ended both ways and leaves the session.
  bool stageLocked(yamux::FrameWriter& out, std::size_t& budget, std::size_t quantum,
                   std::vector<StagedCompletion>& completed);
  void stageWritesLocked(yamux::FrameWriter& out, std::size_t& budget, std::size_t quantum,
                         std::vector<StagedCompletion>& completed);
  bool wantsFinLocked() const;
  bool hasQueuedWritesLocked() const {
    return operations_ != nullptr && operations_->writesHead < operations_->writes.size();
  }
  std::size_t bufferedLocked() const { return received_.size(); }
  // Received bytes that left this stream's buffer: counted out of the session (or, once it is
  // gone, of the context's budget).
  void unbufferedLocked(std::size_t bytes);
  // The session (null once it is gone). Core mutex held.
  MultiplexSession* sessionLocked() const noexcept { return core_->session; }

  // Fixed after construction.
  const std::shared_ptr<MultiplexCore> core_;  // shared: see the header comment
  const std::uint32_t id_;
  AsioIOContext::Strand strand_;
  ObjectCount count_;

  // Guarded by the core's mutex.
  std::shared_ptr<IMultiplexExtensionData> data_;
  // Not owned: this stream's entry in the session's run while the stream is in the session's
  // table (a stream that has left it never waits: it was reset, or has ended both ways).
  Operations* operations_ = nullptr;
  ReceiveQueue received_;  // bytes not yet read (blocks from the core's pool)
  std::uint32_t receiveWindow_ = yamux::kInitialWindow;  // bytes the peer may still send
  std::uint32_t sendWindow_ = yamux::kInitialWindow;     // bytes we may still send
  std::uint32_t windowCredit_ = 0;  // bytes consumed here and not yet returned to the peer
  std::uint32_t windowSize_ = yamux::kInitialWindow;  // receive window granted in all (grows)
  // Window growth: bytes consumed since the epoch began; an epoch ends with a window's worth.
  std::chrono::steady_clock::time_point epochStart_;
  std::uint64_t epochConsumed_ = 0;
  bool localClosed_ = false;        // close() called: no more reads, FIN after the queued data
  bool writeShut_ = false;          // FIN wanted after the queued data
  bool finSent_ = false;
  bool finReceived_ = false;
  bool reset_ = false;  // RST sent or received, or the session ended
  bool inReadyList_ = false;
  bool removed_ = false;               // no longer in the session's table
  boost::system::error_code failure_;  // why the stream was reset
};

}  // namespace quarn::io
