#include "shared/acl/IACL.h"

#include "shared/exception/IllegalArgumentException.h"

namespace zrb::acl {

IACL::~IACL() = default;

// Both helpers go through the virtual findUserACL, so what a null key does is up to the
// implementation; this method only turns an empty result into the exception.
std::shared_ptr<IUserACL> IACL::getUserACL(const PublicKeyPtr& publicKey) const {
  std::shared_ptr<IUserACL> userACL = findUserACL(publicKey);
  if (!userACL) {
    throw exception::IllegalArgumentException("user ACL for the specified user not found");
  }
  return userACL;
}

bool IACL::hasUserACL(const PublicKeyPtr& publicKey) const {
  return findUserACL(publicKey) != nullptr;
}

}  // namespace zrb::acl
