#pragma once
// Layer-internal (includes Asio; never include it from program code): the one owner of a
// connected TCP socket. The TCP stream and a TLS stream layered on it both do their socket I/O
// here, so the socket, its time limits and the reason it closed have one keeper, and no layer
// can read, send or shut down behind another's back.
//
// Ownership: held by shared_ptr (by its TcpStream alone); every pending operation holds it too.
// Writes queued behind the one in flight wait in a member, so the handler of the write in flight
// carries an OperationHold: a context destroyed with it pending drops the queued writes'
// handlers, uncalled, and with them any stream they hold. The AsioIOContext must outlive it.
// Threads (the connection's model: quarn/io/net/ConnectionModel.h): the methods marked "any
// thread" from any thread; everything else only on getStrand(), where all completions run.
//
// Time limits: one steady timer per socket whose deadline is moved lazily. A read, readiness
// wait or write that outlives its direction's limit ends with boost::asio::error::timed_out
// and the socket is closed. Once closed (by close() or a limit), every operation ends with the
// reason (timed_out for the direction whose limit fired, else operation_aborted), never with
// success, even when the socket had finished it just before.
//
// Closing: close() cuts the connection at once; closeAfterWrites() first lets the queued writes
// leave, within kCloseLinger, then ends the sending side and reads the peer's last bytes away
// until it ends too (at most kDrainLinger) before the socket closes; a socket that never sent a
// byte closes right after its FIN (its peer's later bytes are refused, not read away). A close
// that drops bytes a write still had to send resets the connection, so that the peer can tell
// that data is missing (a plain end after part of the data would look like all of it).

#include <atomic>
#include <boost/asio/basic_stream_socket.hpp>
#include <boost/asio/basic_waitable_timer.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>
#include <vector>

#include "quarn/io/net/AsioIOContext.h"
#include "quarn/io/net/ContinuationQueue.h"
#include "quarn/io/net/IAsyncWriteHandler.h"
#include "quarn/io/net/OperationHold.h"

namespace quarn::io {

class SocketDriver final : public std::enable_shared_from_this<SocketDriver> {
 public:
  using Strand = AsioIOContext::Strand;
  using Socket = boost::asio::basic_stream_socket<boost::asio::ip::tcp, Strand>;
  using Clock = std::chrono::steady_clock;
  using ErrorCode = boost::system::error_code;
  enum Direction { kRead = 0, kWrite = 1 };
  // How long a closing stream's last writes may take to leave before the connection is reset.
  static constexpr std::chrono::milliseconds kCloseLinger{10000};
  // How long a closed stream, its last bytes sent, reads the peer's bytes away waiting for its
  // end before the socket closes.
  static constexpr std::chrono::milliseconds kDrainLinger{2000};

  // `socket` must be connected (or closed, which makes a closed driver) and use a strand of
  // `context` as its executor (its own, or one shared with the streams it serves). Makes it
  // non-blocking.
  static std::shared_ptr<SocketDriver> create(AsioIOContext& context, Socket socket);
  ~SocketDriver();

  // Any thread.
  const Strand& getStrand() const noexcept { return strand_; }
  // False from the moment close() is called or a limit fires.
  bool isOpen() const noexcept { return open_.load(std::memory_order_acquire); }
  // 0: no limit. A new limit applies from the next operation of that direction.
  void setTimeLimit(Direction direction, std::uint32_t milliseconds) noexcept {
    limitsMs_[direction] = milliseconds;
  }
  std::uint32_t getTimeLimit(Direction direction) const noexcept { return limitsMs_[direction]; }
  // Closes the socket (at once when on the strand outside a layer callback, else as soon as the
  // strand is free); idempotent. Pending operations end with operation_aborted.
  void close();
  // Keeps `hold` until the socket's descriptor is closed (by close(), the end of a graceful
  // close, or the driver's destruction), then releases it; at once when it is closed already.
  // For what must be counted as long as the descriptor is, however long a close lingers.
  void holdUntilClosed(std::shared_ptr<void> hold);
  // Closes gracefully (when on the strand outside a layer callback, else as soon as the strand is
  // free); idempotent. The pending read or readiness wait ends with operation_aborted, and so does
  // every operation that starts later; the queued writes go on, under a write deadline no later
  // than now + kCloseLinger. Once they are on the socket, the sending side ends (TCP FIN) and the
  // peer's bytes are read away until its end, for at most kDrainLinger (not at all when no byte
  // was ever sent); then the socket closes. Writes still unsent when the deadline passes end
  // with timed_out and the connection is reset. The pending operations keep the driver alive
  // until then.
  void closeAfterWrites();

  // Strand only. True while an operation may start here and complete at once: no operation
  // this thread queued earlier can be waiting to run.
  bool mayRunInline() const {
    return strand_.running_in_this_thread() && !ContinuationQueue::isActive();
  }
  // True once closed or closing: no operation of the program starts any more.
  bool isClosed() const noexcept { return closed_ || closing_; }
  // Like setReadDeadline, for writing: no write that is under way or starts later lasts beyond
  // `deadline` (never moved later), and one that reaches it ends as if it had outlived the write
  // limit. (A closing stream gives its last writes a bounded time.)
  void limitWrites(Clock::time_point deadline);
  // A limit on reading as a whole, on top of the idle limit of each read: until lifted with
  // Clock::time_point::max(), no read or readiness wait that starts may last beyond `deadline`,
  // and one that reaches it ends as if it had outlived the read limit. (A TLS handshake must
  // end in bounded time even when its peer trickles it byte by byte.)
  void setReadDeadline(Clock::time_point deadline) noexcept { readDeadline_ = deadline; }
  // Why an operation of `direction` ends on a closed socket.
  ErrorCode endReason(Direction direction) const noexcept {
    return timedOut_[direction] ? ErrorCode(boost::asio::error::timed_out)
                                : ErrorCode(boost::asio::error::operation_aborted);
  }

  // True for the result of tryRead() or trySend() that means "nothing now".
  static bool wouldBlock(const ErrorCode& error) noexcept {
    return error == boost::asio::error::would_block || error == boost::asio::error::try_again;
  }

  // Strand only: reads what the socket holds now into `data`, without waiting. Nothing there
  // yet: would_block. eof when the peer ended its side; the end reason once closed.
  std::size_t tryRead(void* data, std::size_t size, ErrorCode& error);

  // Strand only: `handler(ErrorCode)` runs on the strand once the socket has bytes (or its end)
  // to read, under the read time limit. At most one read or readiness wait at a time.
  template <typename Handler>
  void waitReadable(Handler&& handler);

  // Strand only: reads some bytes into `data` (which must stay valid until the handler runs)
  // under the read time limit; `handler(ErrorCode, std::size_t)` runs on the strand, never
  // inside this call.
  template <typename Handler>
  void readSome(void* data, std::size_t size, Handler&& handler);

  // Strand only: sends what the socket takes now of `data`, without waiting, but only when no
  // queued write waits (else takes nothing and reports would_block), so bytes keep their order.
  std::size_t trySend(const void* data, std::size_t size, ErrorCode& error);

  // Strand only: writes the whole buffer of `handler` under the write time limit, queued behind
  // the other writes. `mayCompleteNow`: the caller is not inside the program's write(), so the
  // handler may run before this call returns.
  void write(std::shared_ptr<IAsyncWriteHandler> handler, bool mayCompleteNow);
  // Strand only: writes all of `buffers` (gather I/O) like write(); they must stay valid until
  // `done(ErrorCode)` runs on the strand, never inside this call. `done` may be move-only (it
  // may carry an OperationHold).
  template <typename Done>
  void gatherWrite(std::vector<boost::asio::const_buffer> buffers, Done&& done);

  // Strand only: ends the sending side (TCP FIN) once the queued writes are on the socket;
  // reading goes on. Later writes fail.
  void shutdownSend();

  // See OperationHold: the write in flight will never complete, so neither will the writes
  // queued behind it; their handlers go, uncalled, and no operation starts any more.
  void releaseHandlers() noexcept;

  // Private to the implementation (public for make_shared).
  struct Private {};
  SocketDriver(Private, Socket socket);

 private:
  using Timer = boost::asio::basic_waitable_timer<Clock, boost::asio::wait_traits<Clock>, Strand>;
  // The completion of a layer-internal gather write (move-only, unlike std::function).
  struct WriteDone {
    virtual ~WriteDone() = default;
    virtual void operator()(const ErrorCode& error) = 0;
  };
  template <typename Function>
  struct WriteDoneOf final : WriteDone {
    explicit WriteDoneOf(Function f) : function(std::move(f)) {}
    void operator()(const ErrorCode& error) override { function(error); }
    Function function;
  };
  struct WriteItem;

  void enqueueGatherWrite(std::vector<boost::asio::const_buffer> buffers,
                          std::unique_ptr<WriteDone> done);

  void armDeadline(Direction direction);
  // The result an operation of `direction` reports, given what the socket said.
  ErrorCode disarmDeadline(Direction direction, ErrorCode error);
  void startTimer(Clock::time_point expiry);
  void onTimer(std::uint64_t generation, const ErrorCode& error);
  void enqueueWrite(WriteItem item, bool mayCompleteNow);
  void pumpWrites(bool mayCompleteNow);
  void onWritten(std::vector<WriteItem>& items, const ErrorCode& error);
  void doClose();
  void doCloseAfterWrites();
  // The queued writes are on the socket: end the sending side and read the peer's end.
  void finishClosing();
  void drain();
  // Bytes or an end that the last readiness wait took from the socket wait here for tryRead.
  bool hasEarlyInput() const noexcept { return earlyStart_ < earlyEnd_ || earlyError_; }
  // Keeps what a readiness wait received; returns the error the wait itself ends with.
  ErrorCode keepEarly(const ErrorCode& error, std::size_t bytes) noexcept;

  // Fixed after construction.
  Strand strand_;

  // Readable from any thread.
  std::atomic<bool> open_{true};

  // Any thread.
  std::mutex holdMutex_;                      // guards the two below
  bool descriptorClosed_ = false;             // the socket's descriptor is closed
  std::vector<std::shared_ptr<void>> holds_;  // released once it is
  std::atomic<std::uint32_t> limitsMs_[2] = {0, 0};

  // Strand only.
  Socket socket_;
  Timer timer_;
  Clock::time_point deadlines_[2] = {Clock::time_point::max(), Clock::time_point::max()};
  Clock::time_point readDeadline_ = Clock::time_point::max();
  Clock::time_point writeDeadline_ = Clock::time_point::max();
  bool timedOut_[2] = {false, false};
  Clock::time_point timerExpiry_ = Clock::time_point::max();
  std::uint64_t timerGeneration_ = 0;
  bool closed_ = false;
  bool closing_ = false;  // closeAfterWrites() has begun
  bool draining_ = false;
  bool sentBytes_ = false;  // some bytes have left through the socket
  // Ends the pending read or readiness wait alone, leaving the write in flight.
  boost::asio::cancellation_signal readCancel_;

  // What the readiness wait received: enough for a small message (a keystroke in a TLS record
  // and a frame header), small enough for the memory an idle connection may hold.
  static constexpr std::size_t kEarlyBytes = 64;
  unsigned char early_[kEarlyBytes];
  std::uint8_t earlyStart_ = 0;
  std::uint8_t earlyEnd_ = 0;
  ErrorCode earlyError_;  // the socket's end or failure, met by a readiness wait

  // A list, not a deque: an empty deque still holds a block of its own, which every idle
  // connection would keep.
  std::list<WriteItem> writeQueue_;
  std::vector<WriteItem> spareWriteItems_;  // kept for its capacity between writes
  std::vector<boost::asio::const_buffer> gather_;
  bool writing_ = false;
};

template <typename Done>
void SocketDriver::gatherWrite(std::vector<boost::asio::const_buffer> buffers, Done&& done) {
  enqueueGatherWrite(std::move(buffers),
                     std::make_unique<WriteDoneOf<std::decay_t<Done>>>(std::forward<Done>(done)));
}

template <typename Handler>
void SocketDriver::waitReadable(Handler&& handler) {
  if (hasEarlyInput()) {
    // Posted like an operation the socket finished at once, so that a close queued meanwhile
    // still ends it.
    boost::asio::post(ContinuationQueue::bind(
        strand_, [self = shared_from_this(), h = std::forward<Handler>(handler)]() mutable {
          std::move(h)(self->disarmDeadline(kRead, {}));
        }));
    return;
  }
  armDeadline(kRead);
  // A receive rather than a bare readiness wait: Asio re-registers the descriptor with epoll for
  // every readiness wait (and a socket that once waited to send then wakes the loop once more),
  // while a receive that finds nothing is only queued. The few bytes it takes wait in early_.
  socket_.async_receive(
      boost::asio::buffer(early_, kEarlyBytes),
      boost::asio::bind_cancellation_slot(
          readCancel_.slot(),
          ContinuationQueue::bind(
              strand_, [self = shared_from_this(), h = std::forward<Handler>(handler)](
                           ErrorCode error, std::size_t bytes) mutable {
                std::move(h)(self->disarmDeadline(kRead, self->keepEarly(error, bytes)));
              })));
}

template <typename Handler>
void SocketDriver::readSome(void* data, std::size_t size, Handler&& handler) {
  if (hasEarlyInput()) {
    // As in waitReadable; tryRead reports the end reason once the socket is closed.
    boost::asio::post(ContinuationQueue::bind(
        strand_,
        [self = shared_from_this(), data, size, h = std::forward<Handler>(handler)]() mutable {
          ErrorCode error;
          const std::size_t bytes = self->tryRead(data, size, error);
          if (wouldBlock(error)) {
            self->readSome(data, size, std::move(h));
            return;
          }
          std::move(h)(error, bytes);
        }));
    return;
  }
  armDeadline(kRead);
  socket_.async_read_some(
      boost::asio::buffer(data, size),
      boost::asio::bind_cancellation_slot(
          readCancel_.slot(),
          ContinuationQueue::bind(strand_,
                                  [self = shared_from_this(), h = std::forward<Handler>(handler)](
                                      const ErrorCode& error, std::size_t bytes) mutable {
                                    const ErrorCode result = self->disarmDeadline(kRead, error);
                                    std::move(h)(result, result ? 0 : bytes);
                                  })));
}

}  // namespace quarn::io
