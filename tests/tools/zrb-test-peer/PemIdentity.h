#pragma once
// Keys and certificates from PEM files, for the test peer and the tests that drive it: a token
// made of a PKCS#8 key file and a certificate file (as `openssl req -x509 -newkey ... -nodes`
// writes them), and the set of keys that a PEM file lists. Any thread.

#include <memory>
#include <string>
#include <vector>

#include "quarn/core/IToken.h"
#include "quarn/secureio/tls/AllowedPublicKeySet.h"

namespace zrb::testpeer {

// An unlocked token from an unencrypted PKCS#8 key and its certificate. Raises the layer's
// exceptions when a file cannot be read or parsed.
std::shared_ptr<quarn::core::IToken> loadPemToken(const std::string& keyPath,
                                                  const std::string& certificatePath);

// Every "CERTIFICATE" block of the file contributes its public key, every "PUBLIC KEY" block
// itself; other blocks are ignored.
std::shared_ptr<const quarn::secureio::AllowedPublicKeySet> loadAllowedKeys(
    const std::string& path);

// The DER SubjectPublicKeyInfo of every key the file lists, in file order, read as above.
std::vector<std::vector<unsigned char>> readAllowedKeyEncodings(const std::string& path);

}  // namespace zrb::testpeer
