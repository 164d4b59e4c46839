#pragma once
// Creates and parses tokens. Stateless; any thread.

#include <memory>
#include <string>

#include "quarn/base/SafeByteAllocator.h"
#include "quarn/core/IToken.h"
#include "quarn/core/PasswordPolicy.h"
#include "quarn/io/IReader.h"

namespace quarn::core {

class TokenFactory {
 public:
  // A new key of `keyType` (KeyFactory::KeyType) with a self-signed X.509 v3 certificate usable
  // for TLS client and server: subject O and CN as given, valid from now for `validityYears`
  // years, random 128-bit serial, basicConstraints CA:FALSE, keyUsage digitalSignature,
  // extendedKeyUsage serverAuth and clientAuth. The token is locked under `password`, which must
  // meet `policy`. `iterations` is accepted for the callers' sake; serialisation sets its own.
  static std::shared_ptr<IToken> createSelfSignedTLSClientServerToken(
      int keyType, const std::string& organisation, const std::string& commonName,
      int validityYears, const base::SecureBytes& password, const PasswordPolicy& policy,
      int iterations);

  // Reads a PKCS#12 token. The token comes back locked under `password`.
  // Raises TokenParsingException for bytes that are no PKCS#12 structure,
  // SecurityFrameworkRuntimeException when the password does not open it, TokenException when it
  // lacks its key or certificate or they do not belong together, IOException when reading fails.
  static std::shared_ptr<IToken> parseTokenFromReader(const std::shared_ptr<io::IReader>& reader,
                                                      const base::SecureBytes& password);
};

}  // namespace quarn::core
