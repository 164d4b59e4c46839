#pragma once
// Internal to quarn/secureio: the check every manager makes of its security context argument.

#include <memory>

#include "quarn/core/ISecurityContext.h"
#include "quarn/exception/Exceptions.h"
#include "quarn/secureio/SecurityContextSettings.h"

namespace quarn::secureio::detail {

// The context's in-memory settings; a null context raises IllegalArgumentException.
inline SecurityContextSettings& settingsOf(const std::shared_ptr<core::ISecurityContext>& context) {
  if (!context) throw exception::IllegalArgumentException("Security context is null");
  return context->getContextSettings();
}

}  // namespace quarn::secureio::detail
