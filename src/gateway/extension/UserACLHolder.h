#pragma once
// One user's current ACL entry, shared by the user's extension handler (which replaces it when a
// new ACL arrives) and the first-message handlers of the user's extensions (which decide each
// target by the entry that is current when the message arrives, so that a rule withdrawn by a
// new ACL never grants a new connection). Any thread.
//
// Each entry comes with the generation of the ACL it was taken from. An ACL is applied to a new
// exchange by its admission, on the connection's strand, and at the same time by the thread that
// applies the next ACL to every exchange; the two do not wait for each other (the applying thread
// waits for that strand), so an entry may arrive after a newer one, and is then dropped.

#include <cstdint>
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
  // Takes `userACL` whatever its age.
  void set(std::shared_ptr<acl::IUserACL> userACL) {
    std::lock_guard lock(mutex_);
    userACL_ = std::move(userACL);
  }
  // Takes `userACL` unless the entry held comes from a newer ACL; returns whether it did.
  bool set(std::shared_ptr<acl::IUserACL> userACL, std::uint64_t generation) {
    std::lock_guard lock(mutex_);
    if (generation < generation_) return false;
    userACL_ = std::move(userACL);
    generation_ = generation;
    return true;
  }

 private:
  mutable std::mutex mutex_;  // guards both
  std::shared_ptr<acl::IUserACL> userACL_;
  std::uint64_t generation_ = 0;
};

}  // namespace zrb::core
