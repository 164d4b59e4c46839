#pragma once
// Layer-internal: the program's handle of one yamux stream of a MultiplexSession, both the
// extension and its byte stream (getStream returns this object). It holds the stream's key, the
// session's core (StrandedEngine), the program's extension data, and what it reports to other
// threads (open, readable); the stream's protocol state stays in the engine. Program code owns
// it; when it goes, the engine lets go of the stream's state once the stream is out of the
// protocol. It works on after the session is gone (every operation then fails, or delivers what
// was already received). Threads: see quarn/io/net/ConnectionModel.h; calls reach the engine on
// the session's strand, where the stream's handlers run; isOpen, isReadable and the extension
// data answer on any thread.
//
// Memory: an idle stream keeps no buffers; received bytes are buffered only while the program is
// not reading (at most the receive window, and within the session's buffer budget), and queued
// writes are the program's own buffers.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "quarn/io/net/AsioIOContext.h"
#include "quarn/io/net/IAsyncStream.h"
#include "quarn/io/net/IHandlerStrand.h"
#include "quarn/io/net/IMultiplexExtension.h"
#include "quarn/io/yamux/StrandedEngine.h"

namespace quarn::io {

class MultiplexStream final : public IAsyncStream,
                              public IMultiplexExtension,
                              public IHandlerStrand,
                              public std::enable_shared_from_this<MultiplexStream> {
 public:
  MultiplexStream(std::shared_ptr<StrandedEngine> core, yamux::StreamKey key);
  ~MultiplexStream() override;
  MultiplexStream(const MultiplexStream&) = delete;
  MultiplexStream& operator=(const MultiplexStream&) = delete;

  // IAsyncStream.
  void read(std::size_t maxBytes, std::shared_ptr<IAsyncReadHandler> handler) override;
  void write(std::shared_ptr<IAsyncWriteHandler> handler) override;
  bool isOpen() const override;
  bool isReadable() const override;
  void close() override;
  IIOContext& getIOContext() const override;
  const AsioIOContext::Strand& getStrand() const noexcept override { return core_->strand(); }

  // IMultiplexExtension.
  std::shared_ptr<IAsyncStream> getStream() const override;
  void setExtensionData(std::shared_ptr<IMultiplexExtensionData> data) override;
  std::shared_ptr<IMultiplexExtensionData> getExtensionData() const override;
  std::uint32_t getId() const override { return key_.id; }
  void shutdownWrite() override;
  void reset() override;

  // The stream's key in the session's engine.
  yamux::StreamKey key() const noexcept { return key_; }
  // On the strand, by the core: the engine's yamux::StreamFlags for the stream.
  void publish(std::uint8_t flags) noexcept;
  // On the strand, by the core: the stream has finished, and keeps no data from now on (data
  // often holds the stream, and that cycle must not outlive it). Returns the data it held.
  std::shared_ptr<IMultiplexExtensionData> finish();

 private:
  const std::shared_ptr<StrandedEngine> core_;
  const yamux::StreamKey key_;
  std::atomic<bool> open_{true};
  std::atomic<bool> readable_{true};
  mutable std::mutex dataMutex_;
  std::shared_ptr<IMultiplexExtensionData> data_;  // guarded by dataMutex_
  bool finished_ = false;                          // guarded by dataMutex_
  ObjectCount count_;
};

}  // namespace quarn::io
