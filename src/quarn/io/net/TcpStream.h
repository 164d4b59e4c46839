#pragma once
// Layer-internal (includes Asio; never include it from program code): the TCP connection behind
// the IAsyncTimeoutStream that socket servers and outgoing connections hand out, and its Asio face
// for streams layered on top of it (TLS).
//
// Ownership: held by shared_ptr (by program code, by an IAsyncSocketConnection, by a layered
// stream); every pending operation holds it too. The AsioIOContext must outlive
// it. Threads: the IAsyncStream methods from any thread; everything marked "strand" only on
// getStrand(), where all of the stream's handlers run.
//
// Time limits: one steady timer per stream whose deadline is moved lazily. A read or write that
// outlives its limit fails with boost::asio::error::timed_out and the socket is closed.

#include <atomic>
#include <boost/asio/async_result.hpp>
#include <boost/asio/basic_stream_socket.hpp>
#include <boost/asio/basic_waitable_timer.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

#include "quarn/io/net/AsioIOContext.h"
#include "quarn/io/net/ContinuationQueue.h"
#include "quarn/io/net/IAsyncTimeoutStream.h"
#include "quarn/io/net/SocketOptions.h"
#include "quarn/io/net/StrandedStream.h"

namespace quarn::io {

class TcpStream final : public IAsyncTimeoutStream,
                        public StrandedStream,
                        public std::enable_shared_from_this<TcpStream> {
 public:
  // Largest read-ahead of a stream whose reads keep finding data.
  static constexpr std::size_t kReadAheadBytes = 128 * 1024;
  using Strand = AsioIOContext::Strand;
  using Socket = boost::asio::basic_stream_socket<boost::asio::ip::tcp, Strand>;
  using Clock = std::chrono::steady_clock;

  // `socket` must be connected and use a fresh strand of `context` as its executor. Applies the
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
  const Strand& getStrand() const noexcept override { return strand_; }
  // Strand only.
  Socket& getSocket() noexcept { return socket_; }

  // Strand only. Reads some bytes under the read time limit; `handler(error_code, size_t)` runs on
  // the strand. At most one at a time. Once the stream is closed (by close() or a time limit)
  // the handler gets timed_out when this direction's limit expired, else operation_aborted,
  // never success, even when the socket had finished the operation just before (this holds for
  // a readiness wait with null_buffers too).
  template <typename MutableBufferSequence, typename Handler>
  void asyncReadSome(const MutableBufferSequence& buffers, Handler&& handler);

  // Strand only, for a stream that is no longer open: why a read ends now (timed_out when the
  // read time limit expired, else operation_aborted), as the stream's own reads report it.
  boost::system::error_code readEndReason() const noexcept;

  // Strand only: true when no write is queued or in flight, so bytes sent straight on the
  // socket keep their order.
  bool isWriteIdle() const noexcept { return !writing_ && writeQueue_.empty() && !closed_; }

  // Strand only: writes all of `buffers` (gather I/O) under the write time limit, queued behind
  // the stream's other writes. The buffers must stay valid until `done(error)` runs on the strand.
  void writeBuffers(std::vector<boost::asio::const_buffer> buffers,
                    std::function<void(const boost::system::error_code&)> done);

  // Called by a context destroyed while this stream lives (see ShutdownHook): closes the socket
  // and drops queued writes with their handlers, uncalled.
  void abandon() noexcept;

  // Private to the implementation (public for make_shared).
  struct Private {};
  TcpStream(Private, AsioIOContext& context, Socket socket, const SocketOptions& options);

 private:
  enum Direction { kRead = 0, kWrite = 1 };
  using Timer = boost::asio::basic_waitable_timer<Clock, boost::asio::wait_traits<Clock>, Strand>;
  struct WriteItem;

  // On the strand and outside a layer callback: an operation may start right here, since no
  // operation this thread queued earlier can be waiting to run.
  bool mayRunInline() const {
    return strand_.running_in_this_thread() && !ContinuationQueue::isActive();
  }
  // Runs `function` now when on the strand, else as soon as the strand is free.
  template <typename Function>
  void onStrand(Function&& function);
  // Strand only.
  void armDeadline(Direction direction);
  boost::system::error_code disarmDeadline(Direction direction, boost::system::error_code error);
  void startTimer(Clock::time_point expiry);
  void onTimer(std::uint64_t generation, const boost::system::error_code& error);
  // The program's handlers travel with the pending operation (not in members), so that an
  // operation dropped by a destroyed context releases them and leaves no ownership cycle.
  // `mayCompleteNow`: the caller is not inside read() or write(), so the handler may run
  // before the call returns.
  void startRead(std::size_t maxBytes, std::shared_ptr<IAsyncReadHandler> handler,
                 bool mayCompleteNow);
  bool tryReadNow(const std::shared_ptr<IAsyncReadHandler>& handler);
  void deliverAhead(std::shared_ptr<IAsyncReadHandler> handler, bool mayCompleteNow);
  void releaseAhead() noexcept;
  void waitAndRead(std::shared_ptr<IAsyncReadHandler> handler);
  void readNow(std::shared_ptr<IAsyncReadHandler> handler);
  void finishRead(const std::shared_ptr<IAsyncReadHandler>& handler,
                  boost::system::error_code error);
  void enqueueWrite(WriteItem item, bool mayCompleteNow);
  void pumpWrites(bool mayCompleteNow);
  void onWritten(std::vector<WriteItem>& items, const boost::system::error_code& error);
  void doClose();

  // Fixed after construction.
  AsioIOContext& context_;
  ObjectCount count_;
  ShutdownHook hook_;
  Strand strand_;

  // Readable from any thread.
  std::atomic<bool> open_{true};
  std::atomic<bool> peerEnded_{false};
  std::atomic<std::uint32_t> readTimeoutMs_{0};
  std::atomic<std::uint32_t> writeTimeoutMs_{0};

  // Strand only.
  Socket socket_;
  Timer timer_;
  Clock::time_point deadlines_[2] = {Clock::time_point::max(), Clock::time_point::max()};
  bool timedOut_[2] = {false, false};
  Clock::time_point timerExpiry_ = Clock::time_point::max();
  std::uint64_t timerGeneration_ = 0;
  bool closed_ = false;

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

  std::deque<WriteItem> writeQueue_;
  std::vector<WriteItem> spareWriteItems_;  // kept for its capacity between writes
  std::vector<boost::asio::const_buffer> gather_;
  bool writing_ = false;
};

template <typename MutableBufferSequence, typename Handler>
void TcpStream::asyncReadSome(const MutableBufferSequence& buffers, Handler&& handler) {
  armDeadline(kRead);
  socket_.async_read_some(
      buffers, ContinuationQueue::bind(
                   strand_, [self = shared_from_this(), h = std::forward<Handler>(handler)](
                                boost::system::error_code error, std::size_t bytes) mutable {
                     error = self->disarmDeadline(kRead, error);
                     if (error) bytes = 0;
                     if (error == boost::asio::error::eof) self->peerEnded_ = true;
                     std::move(h)(error, bytes);
                   }));
}

}  // namespace quarn::io
