#pragma once
// Layer-internal (includes Asio): a TLS client stream that runs over another byte stream of this
// layer instead of a socket: a TCP connection, or a TLS stream (a server reached through a
// CONNECT tunnel inside a TLS session with a proxy). It drives a TLSEngine with the lower
// stream's reads and writes, on the lower stream's strand, so it nests to any depth.
//
// Made for the few requests that go through a proxy spoken to over TLS, not for bulk data: TLS
// directly over TCP keeps AsyncTLSStream, which does its socket I/O itself.
//
// Reading: a read of the lower stream only while a read of this stream (or the handshake)
// needs ciphertext. Writing: queued writes are encrypted into one buffer, handed to the lower
// stream as one write, and complete when that write does; one lower write is in flight at a
// time. Closing sends the queued writes and close_notify, then closes the lower stream.
//
// Time limits: the lower stream's, for every read and write of it; the read limit of the TCP
// connection at the bottom, when the handshake starts, also bounds the whole handshake.
//
// Ownership: program code holds the stream by shared_ptr; every pending operation holds it too.
// The stream owns the lower stream. The program's handlers wait in members, so the handlers of
// the lower stream's operations carry an io::OperationHold: a context destroyed with one pending
// makes the stream drop those handlers, uncalled (see AsyncTLSStream). Threads: as AsyncTLSStream.

#include <atomic>
#include <boost/asio/basic_waitable_timer.hpp>
#include <chrono>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarn/io/net/AsioIOContext.h"
#include "quarn/io/net/IHandlerStrand.h"
#include "quarn/io/net/OperationHold.h"
#include "quarn/secureio/tls/ITLSStream.h"
#include "quarn/secureio/tls/TLSEngine.h"

namespace quarn::secureio {

class TLSContext;

class LayeredTLSStream final : public ITLSStream,
                               public io::IHandlerStrand,
                               public std::enable_shared_from_this<LayeredTLSStream> {
 public:
  // Bytes asked of the lower stream per read: a few records.
  static constexpr std::size_t kLowerReadBytes = 64 * 1024;

  // `lower` must be a connected stream of this layer (one with a strand: a TCP connection or a
  // TLS stream), else IllegalArgumentException; otherwise raises as TLSEngine's constructor.
  static std::shared_ptr<LayeredTLSStream> create(std::shared_ptr<io::IAsyncStream> lower,
                                                  std::shared_ptr<const TLSContext> context,
                                                  const std::string& hostName);

  ~LayeredTLSStream() override;

  // ITLSStream.
  void handshake(std::shared_ptr<IAsyncHandshakeHandler> handler) override;
  bool isHandshakeComplete() const override;
  std::optional<std::shared_ptr<core::ICertificate>> getPeerCertificate() const override;
  std::string getProtocolVersion() const override;
  std::string getCipherName() const override;
  // The TCP connection at the bottom, whose time limits every byte of this stream passes.
  std::shared_ptr<io::IAsyncTimeoutStream> getLowerStream() const override { return bottom_; }

  // IAsyncStream.
  void read(std::size_t maxBytes, std::shared_ptr<io::IAsyncReadHandler> handler) override;
  void write(std::shared_ptr<io::IAsyncWriteHandler> handler) override;
  bool isOpen() const override;
  bool isReadable() const override;
  void close() override;
  io::IIOContext& getIOContext() const override;
  const io::AsioIOContext::Strand& getStrand() const noexcept override { return strand_; }

  // Private to the implementation (public for make_shared).
  struct Private {};
  LayeredTLSStream(Private, std::shared_ptr<io::IAsyncStream> lower,
                   const io::AsioIOContext::Strand& strand,
                   std::shared_ptr<const TLSContext> context, const std::string& hostName);

  // Strand only; called by the handlers of the lower stream's operations.
  void onLowerRead(const boost::system::error_code& error, base::SecureBytes& bytes);
  void onLowerWritten(const boost::system::error_code& error);

 private:
  enum class State { kNew, kHandshaking, kOpen, kClosing, kClosed };
  using Clock = std::chrono::steady_clock;
  using Timer = boost::asio::basic_waitable_timer<Clock, boost::asio::wait_traits<Clock>,
                                                  io::AsioIOContext::Strand>;
  struct QueuedWrite {
    std::shared_ptr<io::IAsyncWriteHandler> handler;
    std::size_t offset = 0;  // bytes of the handler's buffer already encrypted
  };

  friend io::OperationHold<LayeredTLSStream>;
  // See io::OperationHold: drops the program's handlers held here, uncalled.
  void releaseHandlers() noexcept;

  // Strand only.
  void startHandshake(std::shared_ptr<IAsyncHandshakeHandler> handler);
  void continueHandshake();
  void finishHandshake(const boost::system::error_code& error);
  void startRead(std::size_t maxBytes, std::shared_ptr<io::IAsyncReadHandler> handler);
  void pumpRead();
  void completeRead(const boost::system::error_code& error);
  void startWrite(std::shared_ptr<io::IAsyncWriteHandler> handler);
  void pumpWrites();
  void flush();
  void readLower();
  void completeWrites(std::vector<std::shared_ptr<io::IAsyncWriteHandler>>& writes,
                      const boost::system::error_code& error);
  void abortWrites(const boost::system::error_code& error);
  void fail(const boost::system::error_code& error, bool sendAlert);
  void beginClose();
  void continueClose();
  void closeLower();
  void publishInfo();

  // Fixed after construction.
  const std::shared_ptr<io::IAsyncStream> lower_;
  const std::shared_ptr<io::IAsyncTimeoutStream> bottom_;
  const io::AsioIOContext::Strand strand_;

  // Readable from any thread.
  std::atomic<bool> open_{true};
  std::atomic<bool> handshakeStarted_{false};
  std::atomic<bool> handshakeComplete_{false};
  std::atomic<bool> peerEnded_{false};
  std::atomic<bool> bufferedInput_{false};
  mutable std::mutex infoMutex_;  // guards the three below, set once per handshake
  std::shared_ptr<core::ICertificate> peerCertificate_;
  std::string_view protocolVersion_;
  std::string_view cipherName_;

  // Strand only.
  TLSEngine engine_;
  State state_ = State::kNew;
  boost::system::error_code failure_;
  std::shared_ptr<IAsyncHandshakeHandler> handshakeHandler_;
  std::shared_ptr<io::IAsyncReadHandler> readHandler_;
  std::size_t readMax_ = 0;
  // The ciphertext the engine reads in place: kept until it has taken every byte.
  base::SecureBytes input_;
  bool lowerReading_ = false;
  bool lowerEnded_ = false;
  std::list<QueuedWrite> writeQueue_;
  std::vector<unsigned char> pending_;  // records not yet handed to the lower stream
  // Writes whose last byte is in pending_, and in the lower write in flight.
  std::vector<std::shared_ptr<io::IAsyncWriteHandler>> encryptedWrites_;
  std::vector<std::shared_ptr<io::IAsyncWriteHandler>> sentWrites_;
  bool sendInFlight_ = false;
  bool closeNotifyQueued_ = false;
  bool lowerClosed_ = false;
  std::unique_ptr<Timer> handshakeDeadline_;
};

}  // namespace quarn::secureio
