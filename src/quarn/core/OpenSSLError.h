#pragma once
// Internal to the platform layer: turning a failed OpenSSL call into one of the layer's
// exceptions. OpenSSL keeps a per-thread error queue; every failure path drains it, so that an
// old error never shows up in a later, unrelated message. Reason strings name the failure
// (“bad decrypt”, “wrong tag”), never data, so they may be appended to messages.

#include <string>

namespace quarn::core::detail {

// The reason of the earliest queued error ("" when the queue is empty); empties the queue.
std::string takeOpenSSLErrorReason();

// `message`, followed by ": <reason>" when OpenSSL queued one; empties the queue.
std::string withOpenSSLReason(const std::string& message);

// Empties the queue without looking at it (after a failure that is expected and handled).
void clearOpenSSLErrors() noexcept;

template <typename Exception>
[[noreturn]] void throwOpenSSLFailure(const std::string& message) {
  throw Exception(withOpenSSLReason(message));
}

}  // namespace quarn::core::detail
