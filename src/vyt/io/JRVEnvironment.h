#pragma once
// The pairing service of a pairing-service configuration: its URL parsed, its key decoded with
// the full validity check. Immutable; any thread.

#include <memory>

#include "vyt/io/IJRVEnvironment.h"
#include "vyt/io/JRVConfiguration.h"

namespace zrb::io::vyt {

class JRVEnvironment : public IJRVEnvironment {
 public:
  // A null configuration raises zrb::exception::IllegalArgumentException "jrvConfig cannot be
  // null"; URL parse and key decode failures pass through.
  explicit JRVEnvironment(const std::shared_ptr<const JRVConfiguration>& configuration);
  ~JRVEnvironment() override;

  std::shared_ptr<quarn::io::proto::IURL> getPairingUrl() const override;
  std::shared_ptr<quarn::core::IAsymmetricPublicKey> getPublicKey() const override;

 private:
  std::shared_ptr<quarn::io::proto::IURL> pairingUrl;
  std::shared_ptr<quarn::core::IAsymmetricPublicKey> publicKey;
};

}  // namespace zrb::io::vyt
