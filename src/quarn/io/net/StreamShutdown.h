#pragma once
// Half-close of a stream's sending side, for relays that pass a peer's end of data on while the
// other direction still runs. Stateless; any thread.

#include "quarn/io/net/IAsyncStream.h"

namespace quarn::io {

class StreamShutdown {
 public:
  // Sends the end of the stream (TCP FIN) after the writes already queued on `stream`; reading
  // goes on until the peer ends its side. Later writes fail. True when the stream can do this
  // (the TCP streams of socket servers and outgoing connections), false for any other stream,
  // which is left untouched.
  static bool shutdownWrite(IAsyncStream& stream);
};

}  // namespace quarn::io
