/*
 * Gives the NetError codes a Boost error category, "quarn.net", whose message() maps each
 * enumerator to a fixed text. netErrorCategory() returns one shared instance, which makeErrorCode
 * uses for every code it builds.
 */
#include "quarn/io/net/NetError.h"

#include <string>

namespace quarn::io {
namespace {

class NetErrorCategory final : public boost::system::error_category {
 public:
  const char* name() const noexcept override { return "quarn.net"; }

  std::string message(int value) const override {
    switch (static_cast<NetError>(value)) {
      case NetError::kStreamReset:
        return "stream reset by peer";
      case NetError::kSessionClosed:
        return "multiplexed session closed";
      case NetError::kProtocolError:
        return "protocol error";
      case NetError::kMessageTooLarge:
        return "message too large";
      case NetError::kOperationInProgress:
        return "operation already in progress";
      case NetError::kWriteShutDown:
        return "stream closed for writing";
      case NetError::kTooManyStreams:
        return "too many open streams";
      case NetError::kBufferBudgetExceeded:
        return "stream reset: too much unread data buffered";
    }
    // Reached by any value with no case, such as 6, which no enumerator uses.
    return "unknown network error";
  }
};

}  // namespace

const boost::system::error_category& netErrorCategory() noexcept {
  // Built once, on the first call, with thread-safe initialization. Boost compares categories by
  // address, so every code must point at this single object.
  static const NetErrorCategory category;
  return category;
}

}  // namespace quarn::io
