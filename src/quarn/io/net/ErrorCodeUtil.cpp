/*
 * Classifies ErrorCodes by comparing their boost code with Asio's standard errors and the layer's
 * NetError codes, and builds the few codes the layer completes handlers with. The
 * closed-connection test groups end of file, resets, aborts, broken pipes, shutdowns, session
 * closure and TLS truncation into one answer; each other test matches one code or two.
 */
#include "quarn/io/net/ErrorCodeUtil.h"

#include <boost/asio/error.hpp>
#include <cstring>

#include "quarn/io/net/NetError.h"

namespace quarn::io {
namespace {

// asio::ssl::error::stream_truncated without pulling OpenSSL into this library: the TLS layer
// passes its codes through unchanged.
bool isTlsTruncation(const boost::system::error_code& code) {
  // Matched by value 1 and the category's name, compared as text because the TLS category object
  // is not linked here; value 1 from any other category does not match.
  return code.value() == 1 && std::strcmp(code.category().name(), "asio.ssl.stream") == 0;
}

}  // namespace

bool ErrorCodeUtil::isCanceledError(const ErrorCode& error) noexcept {
  return error.getErrorCode() == boost::asio::error::operation_aborted;
}

bool ErrorCodeUtil::isConnectionClosedError(const ErrorCode& error) noexcept {
  const auto& code = error.getErrorCode();
  if (!code) return false;
  // eof counts as closed too, so isEndOfStream is the narrower test: an eof code passes both,
  // while connection_reset passes only this one.
  return code == boost::asio::error::eof || code == boost::asio::error::connection_reset ||
         code == boost::asio::error::connection_aborted ||
         code == boost::asio::error::broken_pipe || code == boost::asio::error::shut_down ||
         code == makeErrorCode(NetError::kStreamReset) ||
         code == makeErrorCode(NetError::kSessionClosed) || isTlsTruncation(code);
}

bool ErrorCodeUtil::isTimeoutError(const ErrorCode& error) noexcept {
  return error.getErrorCode() == boost::asio::error::timed_out;
}

bool ErrorCodeUtil::isProtocolError(const ErrorCode& error) noexcept {
  // Only two NetError codes count: a protocol violation and an oversized message.
  const auto& code = error.getErrorCode();
  return code == makeErrorCode(NetError::kProtocolError) ||
         code == makeErrorCode(NetError::kMessageTooLarge);
}

bool ErrorCodeUtil::isEndOfStream(const ErrorCode& error) noexcept {
  return error.getErrorCode() == boost::asio::error::eof;
}

// These codes match the tests above, e.g. canceled() makes isCanceledError true and endOfStream()
// makes isConnectionClosedError true.
ErrorCode ErrorCodeUtil::endOfStream() noexcept { return {boost::asio::error::eof}; }

ErrorCode ErrorCodeUtil::canceled() noexcept { return {boost::asio::error::operation_aborted}; }

ErrorCode ErrorCodeUtil::timedOut() noexcept { return {boost::asio::error::timed_out}; }

}  // namespace quarn::io
