#pragma once
// Layer-internal: calls a program handler so that an exception escaping it is logged and
// swallowed instead of leaving the caller's state half-updated.

#include <exception>

#include "quarn/logging/Logger.h"

namespace quarn::io {

template <typename Function>
void callHandlerLoggingExceptions(const char* what, Function&& function) noexcept {
  try {
    function();
  } catch (const std::exception& e) {
    quarn::logging::Logger::logFormattedMessage(quarn::logging::Logger::kError,
                                                "Exception escaped %s: %s", what, e.what());
  } catch (...) {
    quarn::logging::Logger::logFormattedMessage(quarn::logging::Logger::kError,
                                                "Unknown exception escaped %s", what);
  }
}

}  // namespace quarn::io
