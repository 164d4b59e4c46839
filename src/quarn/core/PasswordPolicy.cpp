/*
 * Enforces the selected password policy: policy 0 refuses only an empty password, and any other
 * number is rejected as an unknown policy.
 */
#include "quarn/core/PasswordPolicy.h"

#include <string>

#include "quarn/exception/Exceptions.h"

namespace quarn::core {

void PasswordPolicy::check(const base::SecureBytes& password) const {
  switch (policy_) {
    case 0:
      if (password.empty()) throw exception::IllegalArgumentException("password must not be empty");
      return;
    default:
      throw exception::IllegalArgumentException("unknown password policy " +
                                                std::to_string(policy_));
  }
}

}  // namespace quarn::core
