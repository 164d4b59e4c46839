#pragma once
// Error codes of the layer's own streams (category "quarn.net"): what a multiplexed stream, a
// message stream or the exchange reports where the operating system has no code of its own.
// Time limits report boost::asio::error::timed_out, cancellation
// boost::asio::error::operation_aborted and an orderly end of stream boost::asio::error::eof.

#include <boost/system/error_code.hpp>

namespace quarn::io {

enum class NetError {
  // The peer reset the multiplexed stream (RST).
  kStreamReset = 1,
  // The multiplexed exchange that carried the stream has ended.
  kSessionClosed = 2,
  // The peer broke the framing or the multiplexing protocol.
  kProtocolError = 3,
  // A message longer than the message stream accepts.
  kMessageTooLarge = 4,
  // A second read (or receive) was started while one is still pending.
  kOperationInProgress = 5,
  // The stream was closed for writing here (FIN sent); reads still work.
  kWriteShutDown = 7,
  // The peer (or this side) refused a new multiplexed stream: too many open streams.
  kTooManyStreams = 8,
  // The stream was reset here: its session held more received, unread bytes than its budget
  // allows, and this stream held the most.
  kBufferBudgetExceeded = 9,
};

const boost::system::error_category& netErrorCategory() noexcept;

inline boost::system::error_code makeErrorCode(NetError error) noexcept {
  return {static_cast<int>(error), netErrorCategory()};
}

}  // namespace quarn::io
