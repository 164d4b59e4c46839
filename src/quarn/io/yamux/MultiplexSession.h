#pragma once
// Layer-internal: the multiplexed exchange, yamux version 0 over an IAsyncStream, for the gateway
// side (accepts odd stream ids, opens none) and the client side (opens odd ids).
//
// The protocol is the yamux::Engine's, in the session's core (StrandedEngine), shared with the
// streams' handles; the session drives it: it reads the byte stream into it, writes what it
// stages, and hands its events to the program. Threads: see quarn/io/net/ConnectionModel.h; the
// session runs on the byte stream's strand. Program handlers run on it after the call or event
// that completed them; closeExtensions runs its predicate on the calling thread,
// closeExtensionsAsync on the strand. isAlive and the figures answer on any thread.
// Fairness between the connections of a worker: one turn of a connection parses one read of the
// byte stream (at most kLargeReadBytes, the byte stream's read limit) and hands on what it
// completed; the next read goes back through the byte stream, whose hops beyond the continuation
// queue's budget per event go through the I/O context's queue behind the other connections.
// I/O: one read of the byte stream is always pending while the session runs and one coalesced
// write at most; frames of many streams are parsed per read and written per write.
// Ownership: program code holds the session and the streams' handles; the session and every
// handle hold the core. While the session runs, the byte stream's pending read and write hold it
// (through the RunningSession, with the program's close and ping callbacks, which often hold the
// exchange); when the session ends, or its context drops those operations uncalled, the run and
// what it holds go.

#include <atomic>
#include <boost/asio/steady_timer.hpp>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "quarn/base/SafeByteAllocator.h"
#include "quarn/base/WipedBuffer.h"
#include "quarn/io/net/AsioIOContext.h"
#include "quarn/io/net/IAsyncMessageStream.h"
#include "quarn/io/net/IAsyncMultiplexClientConnectionHandler.h"
#include "quarn/io/net/IMultiplexExchange.h"
#include "quarn/io/yamux/StrandedEngine.h"
#include "quarn/io/yamux/StreamFactory.h"

namespace quarn::io {

class MultiplexSession final : public IMultiplexExchange,
                               public MultiplexDriver,
                               public std::enable_shared_from_this<MultiplexSession> {
 public:
  using Role = yamux::Role;

  MultiplexSession(AsioIOContext& context, std::string name,
                   const std::shared_ptr<IAsyncMessageStream>& messageStream, Role role,
                   std::shared_ptr<IAsyncMultiplexClientConnectionHandler> handler,
                   const MultiplexSettings& settings);
  ~MultiplexSession() override;

  void start() override;
  bool isAlive() const override;
  void close() override;
  std::size_t closeExtensions(const ExtensionPredicate& predicate) override;
  void closeExtensionsAsync(ExtensionPredicate predicate, ClosedCallback done) override;
  void setCloseCallback(CloseCallback callback) override;
  std::shared_ptr<IMultiplexExtension> openExtension() override;
  void ping(PingCallback callback) override;
  const std::string& getName() const override { return name_; }
  std::size_t getExtensionCount() const override;

  AsioIOContext& getAsioIOContext() const noexcept { return context_; }

  // Received bytes the streams hold for their readers now, and the most held at once.
  std::size_t getBufferedBytes() const;
  std::size_t getPeakBufferedBytes() const;

 private:
  class RunningSession;
  class Reader;
  class Writer;
  enum class State { kCreated, kRunning, kEnded };

  // MultiplexDriver.
  void accepted(std::shared_ptr<MultiplexStream> stream) override;
  void sessionEvent(const yamux::Event& event) override;
  void send() override;

  // Byte stream events (on the strand); `run` is the one the completed operation held.
  void onRead(const std::shared_ptr<RunningSession>& run, const boost::system::error_code& error);
  void onWritten(const std::shared_ptr<RunningSession>& run,
                 const boost::system::error_code& error);
  // Runs a program callback (ping, close) on the strand after the current handler, never inside
  // the session's call.
  template <typename Callback>
  void postCallback(Callback callback);

  // On the strand, all of the following.
  void startRead(std::shared_ptr<RunningSession> run);
  // The pending operations dropped the run uncalled (its context is being destroyed, and no
  // worker runs): the session ends without calling anything; what it held goes to `out`.
  void runDropped(std::vector<std::shared_ptr<void>>& out);
  void closeByteStream();

  // Fixed after construction.
  AsioIOContext& context_;
  ObjectCount count_;
  const std::string name_;
  // Shared: the byte stream under the message stream the session was made with, which is only a
  // view on it (the session reads and writes the byte stream itself).
  const std::shared_ptr<IAsyncStream> stream_;
  // Shared: the program's handler of new extensions.
  const std::shared_ptr<IAsyncMultiplexClientConnectionHandler> handler_;

  const std::shared_ptr<StrandedEngine> strandedEngine_;
  yamux::Engine& engine_;  // the stranded engine's

  // Any thread: from kCreated to kRunning by start(), or to kEnded by close() before start;
  // from kRunning to kEnded on the strand.
  std::atomic<State> state_{State::kCreated};
  std::atomic<bool> closeAsked_{false};  // close() was called: not alive for the program
  CloseCallback closeCallback_;  // set before start by the program; the run holds it afterwards

  // On the strand.
  // Not owned: set while the session runs (the pending operations own the run).
  RunningSession* run_ = nullptr;
  // Used by the byte stream while a read / write is pending, else on the strand. Both keep
  // their size after use: the next read replaces the content, and the write buffer becomes the
  // next staging buffer. A TLS stream reads into readDirect_ instead of readBuffer_ (see
  // IDirectReadHandler), which it grows without zeroing; its size is 0 but after such a read.
  quarn::base::SecureBytes readBuffer_;
  quarn::base::WipedBuffer readDirect_;
  quarn::base::SecureBytes writeBuffer_;
  bool writing_ = false;
  bool readPaused_ = false;  // too much output waits for the byte stream
  bool closeAfterFlush_ = false;
  bool byteStreamClosed_ = false;
  std::uint8_t shortReads_ = 0;  // reads in a row that were short (up to kQuietShortReads)
  std::size_t readSize_;
  std::unique_ptr<boost::asio::steady_timer> closeTimer_;
};

}  // namespace quarn::io
