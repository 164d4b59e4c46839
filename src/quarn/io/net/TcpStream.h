#pragma once
// Layer-internal (includes Asio; never include it from program code): the TCP connection behind
// the IAsyncTimeoutStream that socket servers and outgoing connections hand out. The socket, its
// time limits and its writes belong to a SocketDriver; this stream adds the program's reads (with
// their read-ahead) on top, and streams layered on it (TLS) do their socket I/O through driver().
//
// Ownership: held by shared_ptr (by program code, by an IAsyncSocketConnection, by a layered
// stream); every pending operation holds it too. The AsioIOContext must outlive
// it. Threads: the IAsyncStream methods from any thread; everything marked "strand" only on
// getStrand(), where all of the stream's handlers run.
//
// Time limits: those of the driver. A read or write that outlives its limit fails with
// boost::asio::error::timed_out and the socket is closed.
//
// Closing: graceful, as IAsyncStream describes, through SocketDriver::closeAfterWrites.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "quarn/io/net/AsioIOContext.h"
#include "quarn/io/net/IAsyncTimeoutStream.h"
#include "quarn/io/net/SocketDriver.h"
#include "quarn/io/net/SocketOptions.h"
#include "quarn/io/net/StrandedStream.h"

namespace quarn::io {

class TcpStream final : public IAsyncTimeoutStream,
                        public StrandedStream,
                        public std::enable_shared_from_this<TcpStream> {
 public:
  // Largest read-ahead of a stream whose reads keep finding data.
  static constexpr std::size_t kReadAheadBytes = 128 * 1024;
  // Bulk reads of at least this many bytes go straight into the caller's buffer.
  static constexpr std::size_t kDirectReadBytes = 64 * 1024;
  using Strand = SocketDriver::Strand;
  using Socket = SocketDriver::Socket;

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
  const Strand& getStrand() const noexcept override { return driver_->getStrand(); }
  // The owner of the socket, for streams layered on this one.
  SocketDriver& driver() const noexcept { return *driver_; }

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
