#pragma once
// Small builders for the ACL tests: real P-256 user keys (made once per program, since key
// generation is the slow part), rules, companies and ACLs from compact literals, and a key that
// names itself only by a chosen fingerprint.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "quarn/core/IAsymmetricPublicKey.h"
#include "quarn/core/KeyFactory.h"
#include "quarn/secureio/CorvathAccessRule.h"
#include "shared/acl/ACL.h"
#include "shared/acl/CompanyACL.h"
#include "shared/exception/IllegalArgumentException.h"
#include "shared/io/QuarnUtil.h"

namespace zrb::acl::testing {

// The n-th key of a pool shared by all tests of the program.
inline PublicKeyPtr userKey(std::size_t n) {
  static std::vector<PublicKeyPtr> pool;
  while (pool.size() <= n) {
    pool.push_back(
        quarn::core::KeyFactory::generateKeyPair(quarn::core::KeyFactory::kECP256)->getPublicKey());
  }
  return pool[n];
}

// The Base64 key text of the n-th pool key, as the documents carry it.
inline std::string keyText(std::size_t n) { return io::QuarnUtil::encodePublicKey(userKey(n)); }

// A second key object with the same encoding as `key`.
inline PublicKeyPtr sameKeyAgain(const PublicKeyPtr& key) {
  return io::QuarnUtil::decodePublicKey(io::QuarnUtil::encodePublicKey(key));
}

inline AccessRulePtr rule(const std::string& host, const std::vector<std::uint16_t>& ports) {
  return quarn::secureio::CorvathAccessRule::createCorvathAccessRule(host, ports);
}

struct Grant {
  PublicKeyPtr key;
  std::vector<std::string> ruleNames;
};

inline std::shared_ptr<CompanyACL> company(const RuleMap& rules, const std::vector<Grant>& grants) {
  AccessList accessList;
  for (const Grant& grant : grants) {
    accessList.push_back(std::make_shared<ACLKeyRules>(grant.key, grant.ruleNames));
  }
  return std::make_shared<CompanyACL>(rules, accessList);
}

// Runs `action` and returns the text of the zrb::exception::IllegalArgumentException it raises,
// or a marker when it raises nothing.
inline std::string illegalArgumentText(const std::function<void()>& action) {
  try {
    action();
  } catch (const exception::IllegalArgumentException& e) {
    return e.what();
  }
  return "<nothing raised>";
}

// A key whose fingerprint is chosen by the test, to provoke fingerprint collisions.
class FingerprintKey : public quarn::core::IAsymmetricPublicKey {
 public:
  FingerprintKey(std::string encoded, std::string fingerprint)
      : encoded_(encoded.begin(), encoded.end()), fingerprint_(std::move(fingerprint)) {}
  const std::vector<unsigned char>& getEncoded() const override { return encoded_; }
  std::string getFingerprint(quarn::core::HashUtil::HashAlgorithm) const override {
    return fingerprint_;
  }
  std::string getCurveName() const override { return {}; }
  std::string toPEM() const override { return {}; }
  bool equals(const quarn::core::IAsymmetricPublicKey& other) const override {
    return other.getEncoded() == encoded_;
  }

 private:
  std::vector<unsigned char> encoded_;
  std::string fingerprint_;
};

}  // namespace zrb::acl::testing
