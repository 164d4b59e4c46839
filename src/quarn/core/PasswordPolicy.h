#pragma once
// Rules a password must meet before it protects a key. Policy 0, the only one the programs use,
// asks for a non-empty password and nothing more.

#include "quarn/base/SafeByteAllocator.h"

namespace quarn::core {

// Iteration count the platform uses where a caller does not pass its own.
inline constexpr int kDefaultOpenSSLIterations = 2048;

class PasswordPolicy {
 public:
  explicit PasswordPolicy(int policy = 0) : policy_(policy) {}
  int getPolicy() const { return policy_; }
  // Raises IllegalArgumentException (without the password in its text) when the password
  // breaks the policy, or for an unknown policy.
  void check(const base::SecureBytes& password) const;

 private:
  int policy_;
};

}  // namespace quarn::core
