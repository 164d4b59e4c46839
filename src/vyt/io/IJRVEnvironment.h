#pragma once
// Where the pairing service is and the key its answers must be signed with. Implementations are
// immutable; any thread.

#include <memory>

#include "quarn/core/IAsymmetricPublicKey.h"
#include "quarn/io/proto/IURL.h"

namespace zrb::io::vyt {

class IJRVEnvironment {
 public:
  virtual ~IJRVEnvironment() = default;
  virtual std::shared_ptr<quarn::io::proto::IURL> getPairingUrl() const = 0;
  virtual std::shared_ptr<quarn::core::IAsymmetricPublicKey> getPublicKey() const = 0;
};

}  // namespace zrb::io::vyt
