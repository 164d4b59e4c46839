#pragma once
// One user's current ACL entry, shared by the user's extension handler (which replaces it when a
// new ACL arrives) and the first-message handlers of the user's extensions (which decide each
// target by the entry that is current when the message arrives, so that a rule withdrawn by a
// new ACL never grants a new connection). Any thread.

#include <memory>
#include <mutex>

#include "shared/acl/IUserACL.h"

namespace zrb::core {

class UserACLHolder {
 public:
  explicit UserACLHolder(std::shared_ptr<acl::IUserACL> userACL) : userACL_(std::move(userACL)) {}

  std::shared_ptr<acl::IUserACL> get() const {
    std::lock_guard lock(mutex_);
    return userACL_;
  }
  void set(std::shared_ptr<acl::IUserACL> userACL) {
    std::lock_guard lock(mutex_);
    userACL_ = std::move(userACL);
  }

 private:
  mutable std::mutex mutex_;  // guards userACL_
  std::shared_ptr<acl::IUserACL> userACL_;
};

}  // namespace zrb::core
