#pragma once
// A handshake handler that hands the result to a function object. The client connection handler
// gives it a function that holds only weak references (to itself and to both streams), so that
// a handler, stream or connection released during the handshake ends the callback silently.

#include <utility>

#include "quarn/secureio/tls/IAsyncHandshakeHandler.h"

namespace zrb::core {

template <typename Callback>
class HandshakeCallbackHandler final : public quarn::secureio::IAsyncHandshakeHandler {
 public:
  explicit HandshakeCallbackHandler(Callback callback) : callback_(std::move(callback)) {}

  void handshakeCompleted(const quarn::io::ErrorCode& error) override { callback_(error); }

 private:
  Callback callback_;
};

}  // namespace zrb::core
