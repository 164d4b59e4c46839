#pragma once
// Layer-internal (includes Asio; never include it from program code): the TCP connection behind
// the IAsyncTimeoutStream that socket servers and outgoing connections hand out. The socket, its
// time limits and its writes belong to a SocketDriver, which this stream alone holds; the stream
// adds the program's reads (with their read-ahead) on top. A TLS stream layered on it reads and
// sends through the few strand-only calls below ("for the stream layered on this one"), which
// skip the program's read path and its buffers: the TLS stream reads the socket into its own
// buffer and sends its records without a queue while the socket takes them.
//
// Ownership: held by shared_ptr (by program code, by an IAsyncSocketConnection, by a layered
// stream); every pending operation holds it too. The AsioIOContext must outlive
// it. Threads (the connection's model: quarn/io/net/ConnectionModel.h): the IAsyncStream methods
// from any thread; everything marked "strand" only on getStrand(), where all of the stream's
// handlers run.
//
// Time limits: those of the driver. A read or write that outlives its limit fails with
// boost::asio::error::timed_out and the socket is closed.
//
// Closing: graceful, as IAsyncStream describes, through SocketDriver::closeAfterWrites.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "quarn/io/net/AsioIOContext.h"
#include "quarn/io/net/IAsyncTimeoutStream.h"
#include "quarn/io/net/IHandlerStrand.h"
#include "quarn/io/net/SocketDriver.h"
#include "quarn/io/net/SocketOptions.h"

namespace quarn::io {

class TcpStream final : public IAsyncTimeoutStream,
                        public IHandlerStrand,
                        public std::enable_shared_from_this<TcpStream> {
 public:
  // Largest read-ahead of a stream whose reads keep finding data.
  static constexpr std::size_t kReadAheadBytes = 128 * 1024;
  // Bulk reads of at least this many bytes go straight into the caller's buffer.
  static constexpr std::size_t kDirectReadBytes = 64 * 1024;
  // The most the first read after a readiness wait takes.
  static constexpr std::size_t kQuietReadBytes = 4 * 1024;
  using Strand = SocketDriver::Strand;
  using Socket = SocketDriver::Socket;

  // `socket` must be connected and use a strand of `context` as its executor (its own, or that
  // of the streams it serves, whose handlers then run one at a time with its own). Applies the
  // options' flags and time limits.
  static std::shared_ptr<TcpStream> create(AsioIOContext& context, Socket socket,
                                           const SocketOptions& options);
  ~TcpStream() override;

  // IAsyncStream / IAsyncTimeoutStream.
  void read(std::size_t maxBytes, std::shared_ptr<IAsyncReadHandler> handler) override;
  void write(std::shared_ptr<IAsyncWriteHandler> handler) override;
  bool isOpen() const override;
  bool isReadable() const override;
  void close() override;
  IIOContext& getIOContext() const override;
  void setReadTimeoutInMillis(std::uint32_t milliseconds) override;
  void setWriteTimeoutInMillis(std::uint32_t milliseconds) override;
  std::uint32_t getReadTimeoutInMillis() const override;
  std::uint32_t getWriteTimeoutInMillis() const override;

  AsioIOContext& getAsioIOContext() const noexcept { return context_; }
  const Strand& getStrand() const noexcept override { return driver_->getStrand(); }
  // Any thread: ends the sending side (TCP FIN) after the writes already queued; reading goes
  // on. Later writes fail.
  void shutdownSend();

  // ---- For the stream layered on this one (TLS), on the strand only, once it does all of this
  // stream's reading (the program reads the layer, never this stream). As SocketDriver's calls
  // of the same meaning; what they say of a closed socket holds here too.
  //
  // Reads what the socket holds now, without waiting; would_block when it holds nothing.
  std::size_t tryReadSome(void* data, std::size_t size, boost::system::error_code& error) {
    return driver_->tryRead(data, size, error);
  }
  // `handler(error_code)` once the socket has bytes or its end, under the read time limit.
  template <typename Handler>
  void waitReadable(Handler&& handler) {
    driver_->waitReadable(std::forward<Handler>(handler));
  }
  // Sends what the socket takes now, unless writes are queued (then nothing: would_block).
  std::size_t trySendSome(const void* data, std::size_t size, boost::system::error_code& error) {
    return driver_->trySend(data, size, error);
  }
  // Queues `buffers` behind the other writes; `done(error_code)` once all are on the socket.
  template <typename Done>
  void sendQueued(std::vector<boost::asio::const_buffer> buffers, Done&& done) {
    driver_->gatherWrite(std::move(buffers), std::forward<Done>(done));
  }
  // A bound on reading as a whole, and on the writes, on top of the idle limits (see
  // SocketDriver::setReadDeadline and limitWrites).
  void limitReadsUntil(SocketDriver::Clock::time_point deadline) noexcept {
    driver_->setReadDeadline(deadline);
  }
  void limitWritesUntil(SocketDriver::Clock::time_point deadline) {
    driver_->limitWrites(deadline);
  }
  // Why a read ends on the closed socket: timed_out after the read limit, else
  // operation_aborted.
  boost::system::error_code readEndReason() const noexcept {
    return driver_->endReason(SocketDriver::kRead);
  }
  // Cuts the connection at once (close() is the graceful end).
  void closeAtOnce() { driver_->close(); }
  // Any thread: see SocketDriver::holdUntilClosed.
  void holdUntilClosed(std::shared_ptr<void> hold) { driver_->holdUntilClosed(std::move(hold)); }

  // Private to the implementation (public for make_shared).
  struct Private {};
  TcpStream(Private, AsioIOContext& context, Socket socket, const SocketOptions& options);

 private:
  // Runs `function` now when on the strand, else as soon as the strand is free.
  template <typename Function>
  void onStrand(Function&& function);
  // The program's handlers travel with the pending operation (not in members), so that an
  // operation dropped by a destroyed context releases them and leaves no ownership cycle.
  // `mayCompleteNow`: the caller is not inside read() or write(), so the handler may run
  // before the call returns.
  void startRead(std::size_t maxBytes, std::shared_ptr<IAsyncReadHandler> handler,
                 bool mayCompleteNow);
  bool tryReadNow(const std::shared_ptr<IAsyncReadHandler>& handler);
  bool tryReadDirect(const std::shared_ptr<IAsyncReadHandler>& handler);
  void deliverAhead(std::shared_ptr<IAsyncReadHandler> handler, bool mayCompleteNow);
  void releaseAhead() noexcept;
  void waitAndRead(std::shared_ptr<IAsyncReadHandler> handler);
  void readNow(std::shared_ptr<IAsyncReadHandler> handler);
  void finishRead(const std::shared_ptr<IAsyncReadHandler>& handler,
                  boost::system::error_code error);

  // Fixed after construction.
  AsioIOContext& context_;
  ObjectCount count_;
  const std::shared_ptr<SocketDriver> driver_;

  // Readable from any thread.
  std::atomic<bool> peerEnded_{false};

  // Strand only.
  bool reading_ = false;
  std::size_t readMax_ = 0;
  // The last read filled its buffer: more is likely waiting, so read at once instead of waiting
  // for readiness first (which keeps idle streams free of read buffers).
  bool bulkReading_ = false;
  // Bytes taken from the socket ahead of the reads that will ask for them (bulk reads only).
  std::unique_ptr<unsigned char[]> ahead_;
  std::size_t aheadCapacity_ = 0;
  std::size_t aheadStart_ = 0;
  std::size_t aheadEnd_ = 0;
};

}  // namespace quarn::io
