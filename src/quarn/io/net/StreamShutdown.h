#pragma once
// How a relay ends a stream's connection beyond the graceful close of IAsyncStream: a half-close
// of its sending side, for relays that pass a peer's end of data on while the other direction
// still runs; a cut at once, for a connection whose bytes must not be delivered any more; and a
// hold on something that counts the connection's descriptor, which a graceful close may keep
// open well after the stream has been let go. Stateless; any thread.

#include <memory>

#include "quarn/io/net/IAsyncStream.h"

namespace quarn::io {

class StreamShutdown {
 public:
  // Sends the end of the stream (TCP FIN) after the writes already queued on `stream`; reading
  // goes on until the peer ends its side. Later writes fail. True when the stream can do this
  // (the TCP streams of socket servers and outgoing connections), false for any other stream,
  // which is left untouched.
  static bool shutdownWrite(IAsyncStream& stream);

  // Closes `stream` at once: bytes still queued for the peer are dropped and the connection is
  // reset, and the descriptor is closed without lingering. True for the same streams as
  // shutdownWrite; any other stream is left untouched.
  static bool closeAtOnce(IAsyncStream& stream);

  // Keeps `hold` until the descriptor of `stream` is closed, however long its close lingers or
  // whoever still holds the stream, then releases it (at once when it is closed already). True
  // for the same streams as shutdownWrite; for any other stream `hold` is not taken.
  static bool holdUntilClosed(IAsyncStream& stream, std::shared_ptr<void>& hold);
};

}  // namespace quarn::io
