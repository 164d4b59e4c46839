#pragma once
// Creates message streams and multiplexed exchanges. Stateless; any thread.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "quarn/io/net/IAsyncMessageStream.h"
#include "quarn/io/net/IAsyncMultiplexClientConnectionHandler.h"
#include "quarn/io/net/IIOContext.h"
#include "quarn/io/net/IMultiplexExchange.h"
#include "quarn/io/net/IMultiplexExtensionData.h"

namespace quarn::io {

// Limits of one exchange. The window is fixed by the protocol (256 KiB per stream and direction).
struct MultiplexSettings {
  // Streams open at once; a SYN beyond this is answered with RST. With the window this bounds
  // what a session buffers for its streams.
  std::size_t maxOpenStreams = 1024;
  // Every stream starts with a 256 KiB receive window; while its reader keeps up (a window's worth
  // consumed within about one round trip) the window doubles, up to this cap. A slow reader keeps
  // the initial window. Values below 256 KiB mean no growth.
  std::uint32_t maxStreamWindow = 16 * 1024 * 1024;
  // Received bytes that a session holds for its streams' readers at most. Every stream may be
  // sent a whole window before it reads, so without a bound one client could make the process
  // hold maxOpenStreams windows (256 MiB, far more with grown windows). 32 MiB still lets a
  // session run over a hundred streams with full initial windows, or a few at grown windows.
  // Near it windows stop growing and readers' credit is held back (lossless); past it the
  // streams holding the most are reset (logged). All sessions of an I/O context also share a
  // budget of 512 MiB, treated the same way.
  std::size_t maxBufferedBytes = 32 * 1024 * 1024;
};

class StreamFactory {
 public:
  // A message stream over `stream` (messages of at most `maxMessageSize` bytes).
  static std::shared_ptr<IAsyncMessageStream> messageStream(
      std::shared_ptr<IAsyncStream> stream,
      std::size_t maxMessageSize = IAsyncMessageStream::kDefaultMaxMessageSize);

  // The gateway side of an exchange named `name` over the message stream's byte stream, not yet
  // started. `handler` gets every extension the peer opens. Raises IllegalArgumentException for
  // null arguments.
  static std::shared_ptr<IMultiplexExchange> createMultiplexExchange(
      const std::shared_ptr<IIOContext>& context, const std::string& name,
      const std::shared_ptr<IAsyncMessageStream>& messageStream,
      std::shared_ptr<IAsyncMultiplexClientConnectionHandler> handler,
      const MultiplexSettings& settings = {});

  // The client side (opens extensions with IMultiplexExchange::openExtension), not yet started.
  static std::shared_ptr<IMultiplexExchange> createMultiplexClientExchange(
      const std::shared_ptr<IIOContext>& context, const std::string& name,
      const std::shared_ptr<IAsyncMessageStream>& messageStream,
      const MultiplexSettings& settings = {});

  // Extension data that names `messageStream` without owning it (its pending receive keeps it
  // alive), so that the extension it is set on does not own itself through it.
  static std::shared_ptr<IMultiplexExtensionData> createMultiplexExtensionData(
      std::shared_ptr<IAsyncMessageStream> messageStream);
};

}  // namespace quarn::io
