#pragma once
// Layer-internal (includes Asio): the TLS stream that SecureIOFactory hands out. It drives a
// TLSEngine over the TCP stream below it, on that stream's strand (the connection's model:
// quarn/io/net/ConnectionModel.h), with buffers of its own, and reads and sends through that
// stream's calls for a layered stream (TcpStream):
//
// - Reading: everything the socket holds comes with one system call into a kInputBufferBytes
//   buffer; a read request gets every byte that buffer decrypts to, up to its limit. While data
//   flows the socket is read at once; when it has nothing, the buffer is given back and the
//   stream waits for readiness without one (under the connection's read time limit), so an idle
//   stream holds no buffer. The first read after a wait takes a small buffer (an interactive
//   stream's few bytes fit) and the full one only once a read fills it, so a round trip does not
//   allocate and free the full buffer. While data flows the caller's buffer keeps its size from
//   read to read and OpenSSL keeps its record buffer; a read that must wait for the socket gives
//   OpenSSL's back at once, and a large buffer of the caller once the wait has lasted
//   kQuietReadDelay (a bulk stream waits for moments all the time).
// - Writing: queued writes are encrypted in whole 16 KiB records into one output buffer and sent
//   with one system call per batch. A write completes once encrypted while little ciphertext
//   waits for the socket, else when its last record has been sent (so a fast writer is held
//   back). A second buffer takes new records while one is in flight.
//
// Time limits: the connection's read time limit when the handshake starts bounds the whole
// handshake, measured from its start (a peer that trickles its messages byte by byte would
// otherwise hold the connection for as long as it likes); afterwards the connection's limits
// apply to each socket wait, as idle limits.
//
// Closing (as IAsyncStream describes): the queued writes are encrypted and sent, then
// close_notify, under the connection's write deadline of SocketDriver::kCloseLinger; the
// connection then closes gracefully like a TCP stream's. A failure cuts it at once.
//
// Ownership: program code holds the stream by shared_ptr; every pending operation holds it too.
// The stream owns the TCP stream. The program's handlers wait in members (the read that needs
// several socket reads, the writes whose records are on their way), so every socket operation
// and every deferred send carries an io::OperationHold: a context destroyed with any of them
// pending makes the stream drop those handlers, uncalled, and with them the references they
// hold to the stream. Threads: the public methods from any thread (they post to the
// strand, so a handler is never called from inside read/write/close); all state marked "strand"
// only there.

#include <atomic>
#include <boost/asio/basic_waitable_timer.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarn/base/WipedBuffer.h"
#include "quarn/io/net/IHandlerStrand.h"
#include "quarn/io/net/OperationHold.h"
#include "quarn/io/net/TcpStream.h"
#include "quarn/secureio/tls/ITLSStream.h"
#include "quarn/secureio/tls/TLSEngine.h"

namespace quarn::secureio {

class AllowedPublicKeySet;
class TLSContext;

class AsyncTLSStream final : public ITLSStream,
                             public io::IHandlerStrand,
                             public std::enable_shared_from_this<AsyncTLSStream> {
 public:
  // Ciphertext taken from the socket by one system call.
  static constexpr std::size_t kInputBufferBytes = 128 * 1024;
  // The first read after a readiness wait: room for the records of an interactive exchange.
  static constexpr std::size_t kFirstInputBytes = 4 * 1024;
  // The largest read buffer of its caller that a read keeps however long it waits for the
  // socket; a larger one goes once the wait has lasted kQuietReadDelay.
  static constexpr std::size_t kKeptWaitingReadBytes = 4 * 1024;
  static constexpr std::chrono::milliseconds kQuietReadDelay{100};

  // Raises as TLSEngine's constructor does.
  static std::shared_ptr<AsyncTLSStream> create(
      std::shared_ptr<io::TcpStream> tcp, std::shared_ptr<const TLSContext> context,
      std::shared_ptr<const AllowedPublicKeySet> allowedKeys, const std::string& hostName);

  ~AsyncTLSStream() override;

  // ITLSStream.
  void handshake(std::shared_ptr<IAsyncHandshakeHandler> handler) override;
  bool isHandshakeComplete() const override;
  std::optional<std::shared_ptr<core::ICertificate>> getPeerCertificate() const override;
  std::string getProtocolVersion() const override;
  std::string getCipherName() const override;
  std::shared_ptr<io::IAsyncTimeoutStream> getLowerStream() const override { return tcp_; }

  // IAsyncStream.
  void read(std::size_t maxBytes, std::shared_ptr<io::IAsyncReadHandler> handler) override;
  void write(std::shared_ptr<io::IAsyncWriteHandler> handler) override;
  bool isOpen() const override;
  bool isReadable() const override;
  void close() override;
  io::IIOContext& getIOContext() const override;
  const io::AsioIOContext::Strand& getStrand() const noexcept override { return tcp_->getStrand(); }

  // Private to the implementation (public for make_shared).
  struct Private {};
  AsyncTLSStream(Private, std::shared_ptr<io::TcpStream> tcp,
                 std::shared_ptr<const TLSContext> context,
                 std::shared_ptr<const AllowedPublicKeySet> allowedKeys,
                 const std::string& hostName);

 private:
  enum class State { kNew, kHandshaking, kOpen, kClosing, kClosed };
  using Clock = std::chrono::steady_clock;
  using Timer = boost::asio::basic_waitable_timer<Clock, boost::asio::wait_traits<Clock>,
                                                  io::TcpStream::Strand>;
  struct QueuedWrite {
    std::shared_ptr<io::IAsyncWriteHandler> handler;
    // Bytes of the handler's buffer already encrypted.
    std::size_t offset = 0;
  };

  using Hold = io::OperationHold<AsyncTLSStream>;
  friend Hold;
  // See io::OperationHold: drops the program's handlers held here, uncalled.
  void releaseHandlers() noexcept;

  // Strand only.
  void startHandshake(std::shared_ptr<IAsyncHandshakeHandler> handler);
  void continueHandshake();
  void finishHandshake(const boost::system::error_code& error);
  void startHandshakeDeadline();
  void startRead(std::size_t maxBytes, std::shared_ptr<io::IAsyncReadHandler> handler);
  void pumpRead();
  // Decrypts what the buffered ciphertext yields into the reader's buffer (SecureBytes or
  // WipedBuffer), which it sizes to the `total` bytes read.
  template <typename Buffer>
  TLSEngine::Result decrypt(Buffer& buffer, std::size_t& total);
  std::size_t readCapacity();
  void completeRead(const boost::system::error_code& error);
  void startWrite(std::shared_ptr<io::IAsyncWriteHandler> handler);
  void pumpWrites();
  void pumpWriteBatch();
  void flushOutput();
  // `mayWait`: whole records may wait for the end of the current event (see flushOutput).
  void flushOutput(bool mayWait);
  void onSent(const boost::system::error_code& error);
  void readSocket();
  void readSocketNow();
  void onSocketRead(const boost::system::error_code& error, std::size_t bytes);
  void advance();
  // Ends the stream after a failure; `sendAlert` sends the engine's pending records (an alert)
  // before the connection is closed.
  void fail(const boost::system::error_code& error, bool sendAlert);
  // Completes and empties `writes` (encryptedWrites_ or sentWrites_).
  void completeWrites(std::vector<std::shared_ptr<io::IAsyncWriteHandler>>& writes,
                      const boost::system::error_code& error);
  void abortWrites(const boost::system::error_code& error);
  void beginClose();
  void continueClose();
  // Ends the connection after our last records went out of this stream: gracefully, as a TCP
  // stream's close does.
  void finishTransport();
  // Cuts the connection at once.
  void closeTransport();
  void endTransport(bool graceful);
  void releaseIdleBuffers();
  // A read is about to wait for the socket: OpenSSL's record buffer goes back, and a large
  // buffer of the reader once the wait has lasted (the quiet timer).
  void releaseWhileWaiting();
  void armQuietTimer();
  // `wait` numbers the socket wait that was in progress when the timer was set.
  void onQuietTimer(std::uint32_t wait);
  // Gives the socket read buffer back (the engine must have taken every byte of it).
  void releaseInput();
  void publishInfo();

  // Fixed after construction.
  const std::shared_ptr<io::TcpStream> tcp_;

  // Readable from any thread.
  std::atomic<bool> open_{true};
  std::atomic<bool> handshakeStarted_{false};
  std::atomic<bool> handshakeComplete_{false};
  std::atomic<bool> peerEnded_{false};
  std::atomic<bool> bufferedInput_{false};
  mutable std::mutex infoMutex_;  // guards the three below, set once per handshake
  std::shared_ptr<core::ICertificate> peerCertificate_;
  // OpenSSL's static names: an idle stream keeps no copies of them.
  std::string_view protocolVersion_;
  std::string_view cipherName_;

  // Strand only.
  TLSEngine engine_;
  State state_ = State::kNew;
  boost::system::error_code failure_;
  std::shared_ptr<IAsyncHandshakeHandler> handshakeHandler_;
  std::shared_ptr<io::IAsyncReadHandler> readHandler_;
  // The pending reader's unzeroed buffer when it offers one (see io::IDirectReadHandler); it
  // lives as long as readHandler_.
  base::WipedBuffer* directBuffer_ = nullptr;
  std::size_t readMax_ = 0;
  std::unique_ptr<unsigned char[]> input_;
  std::size_t inputCapacity_ = 0;
  bool socketReading_ = false;
  bool socketEnded_ = false;
  bool waitingForSocket_ = false;  // a readiness wait of a read is pending
  std::size_t lastSocketReadBytes_ = 0;
  // A list, not a deque: an empty deque still holds a block of its own, which every idle
  // stream would keep.
  std::list<QueuedWrite> writeQueue_;
  // Records being gathered (engine output) and the ones in flight to the socket.
  std::vector<unsigned char> pending_;
  std::vector<unsigned char> sending_;
  // Writes whose last byte is in pending_, and in sending_.
  std::vector<std::shared_ptr<io::IAsyncWriteHandler>> encryptedWrites_;
  std::vector<std::shared_ptr<io::IAsyncWriteHandler>> sentWrites_;
  bool sendInFlight_ = false;
  bool flushScheduled_ = false;  // a send of pending_ waits for the end of the current event
  bool lastSendSmall_ = true;
  bool closeNotifyQueued_ = false;
  bool transportClosed_ = false;
  std::uint32_t socketWaits_ = 0;  // readiness waits of reads so far (wrapping)
  // The quiet timer (see releaseWhileWaiting), made only when needed, so that most idle streams
  // hold none.
  std::unique_ptr<Timer> timer_;
};

}  // namespace quarn::secureio
