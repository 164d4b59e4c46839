#pragma once
// One extension (virtual connection) of a multiplexed exchange: a yamux stream. The exchange owns
// its open extensions; program code holds them by shared_ptr or weak_ptr. An extension leaves the
// exchange when both directions have ended (FIN both ways, or a reset, or close) or the exchange
// ends. Any thread.

#include <cstdint>
#include <memory>

#include "quarn/io/net/IAsyncStream.h"
#include "quarn/io/net/IMultiplexExtensionData.h"

namespace quarn::io {

class IMultiplexExtension {
 public:
  virtual ~IMultiplexExtension() = default;

  // The extension's byte stream. Reading after the peer's FIN gives boost::asio::error::eof;
  // after a reset by the peer or the end of the exchange, NetError::kStreamReset /
  // kSessionClosed (both count as connection-closed errors). Closing it sends what is queued,
  // then FIN; data arriving afterwards is dropped and answered with RST.
  virtual std::shared_ptr<IAsyncStream> getStream() const = 0;

  virtual void setExtensionData(std::shared_ptr<IMultiplexExtensionData> data) = 0;
  virtual std::shared_ptr<IMultiplexExtensionData> getExtensionData() const = 0;

  // The yamux stream id.
  virtual std::uint32_t getId() const = 0;

  // Half-close: sends FIN after the queued data; reading goes on until the peer's FIN.
  virtual void shutdownWrite() = 0;

  // Same as closing the stream.
  virtual void close() = 0;

  // Drops queued data and resets the stream (RST) at once.
  virtual void reset() = 0;
};

}  // namespace quarn::io
