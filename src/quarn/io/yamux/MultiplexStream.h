#pragma once
// Layer-internal: one yamux stream of a MultiplexSession, both the extension and its byte stream
// (getStream returns this object): a handle that passes the program's calls to the session's
// engine, which keeps the stream's state (the yamux::Stream this derives from) and its table.
// Every call reaches the engine on the session's strand (see StrandedEngine), where the stream's
// handlers run too, beside those of the session's other streams; isOpen, isReadable and the
// extension data answer on any thread. The engine's table holds open streams; a stream holds only
// the stranded engine, so program code may keep using it after the session is gone (every operation
// then fails, or delivers what was already received).
//
// Memory: an idle stream keeps no buffers; received bytes are buffered only while the program is
// not reading (at most the receive window, and within the session's buffer budget), and queued
// writes are the program's own buffers.

#include <cstdint>
#include <memory>

#include "quarn/io/net/AsioIOContext.h"
#include "quarn/io/net/IAsyncStream.h"
#include "quarn/io/net/IHandlerStrand.h"
#include "quarn/io/net/IMultiplexExtension.h"
#include "quarn/io/yamux/StrandedEngine.h"
#include "quarn/io/yamux/Stream.h"

namespace quarn::io {

class MultiplexStream final : public yamux::Stream,
                              public IAsyncStream,
                              public IMultiplexExtension,
                              public IHandlerStrand {
 public:
  MultiplexStream(std::shared_ptr<StrandedEngine> strandedEngine, std::uint32_t id,
                  yamux::Clock::time_point now);
  ~MultiplexStream() override;

  // IAsyncStream.
  void read(std::size_t maxBytes, std::shared_ptr<IAsyncReadHandler> handler) override;
  void write(std::shared_ptr<IAsyncWriteHandler> handler) override;
  bool isOpen() const override;
  bool isReadable() const override;
  void close() override;
  IIOContext& getIOContext() const override;
  const AsioIOContext::Strand& getStrand() const noexcept override {
    return strandedEngine_->strand;
  }

  // IMultiplexExtension.
  std::shared_ptr<IAsyncStream> getStream() const override;
  void setExtensionData(std::shared_ptr<IMultiplexExtensionData> data) override;
  std::shared_ptr<IMultiplexExtensionData> getExtensionData() const override;
  std::uint32_t getId() const override { return id(); }
  void shutdownWrite() override;
  void reset() override;

 private:
  std::shared_ptr<MultiplexStream> self();

  const std::shared_ptr<StrandedEngine> strandedEngine_;  // shared: see the header comment
  ObjectCount count_;
};

}  // namespace quarn::io
