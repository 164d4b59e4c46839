#pragma once
// An X.509 certificate. Immutable; shared between threads.

#include <memory>
#include <string>
#include <vector>

#include "quarn/base/TimeStamp.h"
#include "quarn/core/HashUtil.h"
#include "quarn/core/IAsymmetricPublicKey.h"
#include "quarn/core/IDistinguishedName.h"

namespace quarn::core {

class ICertificate {
 public:
  virtual ~ICertificate() = default;
  // DER encoding.
  virtual const std::vector<unsigned char>& getEncoded() const = 0;
  // PEM "CERTIFICATE" text.
  virtual std::string toPEM() const = 0;
  virtual std::shared_ptr<IAsymmetricPublicKey> getPublicKey() const = 0;
  virtual std::shared_ptr<IDistinguishedName> getSubject() const = 0;
  virtual std::shared_ptr<IDistinguishedName> getIssuer() const = 0;
  // Serial number in upper-case hexadecimal without separators.
  virtual std::string getSerialNumber() const = 0;
  virtual base::TimeStamp getNotBefore() const = 0;
  virtual base::TimeStamp getNotAfter() const = 0;
  // Lower-case hex digest of the DER encoding.
  virtual std::string getFingerprint(HashUtil::HashAlgorithm algorithm) const = 0;
  virtual bool equals(const ICertificate& other) const = 0;
};

}  // namespace quarn::core
