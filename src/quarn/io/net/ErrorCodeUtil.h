#pragma once
// Classification of error codes that handlers act on. Stateless; any thread.

#include "quarn/io/net/ErrorCode.h"

namespace quarn::io {

class ErrorCodeUtil {
 public:
  // The operation was canceled (operation_aborted): the stream was closed here, or the owner
  // went away. Handlers return quietly on it.
  static bool isCanceledError(const ErrorCode& error) noexcept;
  // The peer ended the connection: end of stream, connection reset or aborted, broken pipe, TLS
  // truncation (asio.ssl stream_truncated), a multiplexed stream reset by the peer, or the end of
  // the exchange that carried it.
  static bool isConnectionClosedError(const ErrorCode& error) noexcept;
  // A read or write time limit expired.
  static bool isTimeoutError(const ErrorCode& error) noexcept;
  // The peer broke a protocol (multiplexing, message framing).
  static bool isProtocolError(const ErrorCode& error) noexcept;
  // The orderly end of the stream (the peer's FIN): the only connection-closed error after which
  // no bytes were lost.
  static bool isEndOfStream(const ErrorCode& error) noexcept;

  // The codes that the layer reports, for code that must produce or compare them without the
  // Asio headers.
  static ErrorCode endOfStream() noexcept;
  static ErrorCode canceled() noexcept;
  static ErrorCode timedOut() noexcept;
};

}  // namespace quarn::io
