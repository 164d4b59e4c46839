/*
 * Validates the only range-checked TLS setting; a rejected level leaves the previous value
 * unchanged.
 */
#include "quarn/secureio/TLSConfiguration.h"

#include "quarn/exception/Exceptions.h"

namespace quarn::secureio {

void TLSConfiguration::setSecurityLevel(int level) {
  if (level < kMinSecurityLevel || level > kMaxSecurityLevel) {
    throw exception::IllegalArgumentException("TLS security level must be between 0 and 5, not " +
                                              std::to_string(level));
  }
  securityLevel_ = level;
}

}  // namespace quarn::secureio
