#pragma once
// How the access control lists hold user keys: the platform's public keys, shared between the
// ACL objects that list them and the TLS layer that admits them. Keys are immutable, so sharing
// them between threads is safe.

#include <memory>
#include <vector>

namespace quarn::core {
class IAsymmetricPublicKey;
}  // namespace quarn::core

namespace zrb::acl {

using PublicKeyPtr = std::shared_ptr<quarn::core::IAsymmetricPublicKey>;
using PublicKeyList = std::vector<PublicKeyPtr>;

}  // namespace zrb::acl
