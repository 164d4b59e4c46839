#pragma once
// The token store of a security context. Each token is one object of the category
// "quarn.tokens" named by its fingerprint, holding
//   "QTK1" | password length (1 byte) | password | PKCS#12 bytes,
// where the PKCS#12 structure is protected by a random password of its own (the object is sealed
// under the storage key anyway; the inner password only satisfies PKCS#12). An index object
// ("quarn.tokens", "index") lists the fingerprints. Tokens read once stay in memory, unlocked.
//
// Thread-safe: one mutex serialises the store's reads and writes of its objects.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "quarn/core/IObjectStorage.h"
#include "quarn/core/ITokenStore.h"

namespace quarn::secureio::storage {

class TokenStore final : public core::ITokenStore {
 public:
  explicit TokenStore(std::shared_ptr<core::IObjectStorage> objects)
      : objects_(std::move(objects)) {}

  void initialize() override;
  void addToken(const std::shared_ptr<core::IToken>& token) override;
  void addToken(const std::shared_ptr<core::IToken>& token,
                const base::SecureBytes& password) override;
  std::shared_ptr<core::IToken> findTokenByFingerprint(const std::string& fingerprint) override;
  std::vector<std::string> getTokenFingerprints() override;

 private:
  // The following expect mutex_ held.
  const std::vector<std::string>& indexLocked();
  std::shared_ptr<core::IToken> readTokenLocked(const std::string& fingerprint);

  // Shared with the context's storage and the other stores.
  const std::shared_ptr<core::IObjectStorage> objects_;

  std::mutex mutex_;
  // Guarded by mutex_: the index as last read or written, and the tokens read or added.
  std::optional<std::vector<std::string>> index_;
  std::map<std::string, std::shared_ptr<core::IToken>> tokens_;
};

}  // namespace quarn::secureio::storage
