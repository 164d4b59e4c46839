#pragma once
// Loaders of what the configuration names by path or by inline text: the gateway token, the
// trusted roots and other certificates, and the portal's public key. Each maps the platform's
// expected failures to a ConfigError with a fixed text naming the kind of failure (after logging
// the platform's own message at error level); any other exception passes through unchanged.
// Passwords go to the platform only, never into a log line.
//
// Stateless; any thread.

#include <memory>
#include <string>
#include <vector>

#include "shared/config/SecretText.h"
#include "quarn/core/IAsymmetricPublicKey.h"
#include "quarn/core/ICertificate.h"
#include "quarn/core/IToken.h"
#include "shared/config/CertificateData.h"

namespace zrb::config {

using CertificateList = std::vector<std::shared_ptr<quarn::core::ICertificate>>;

// PEM text, or Base64 of the certificate's encoding.
std::shared_ptr<quarn::core::ICertificate> parseCertificateFromPEMBase64String(
    const std::string& text);
// Every certificate of a PEM file in file order; a file without any gives an empty list.
CertificateList parseCertificatesFromPEMFile(const std::string& path);
// A password-protected token file, unlocked with `password`.
std::shared_ptr<quarn::core::IToken> parseTokenFromP12File(const std::string& path,
                                                           const SecretText& password);
// The same form as Base64 text.
std::shared_ptr<quarn::core::IToken> parseTokenFromP12Base64String(const std::string& text,
                                                                   const SecretText& password);
// A public key file, or a certificate file whose key is meant.
std::shared_ptr<quarn::core::IAsymmetricPublicKey> parsePublicKeyFromFile(const std::string& path);
// Base64 of a public key's encoding.
std::shared_ptr<quarn::core::IAsymmetricPublicKey> parsePublicKeyFromPEMBase64String(
    const std::string& text);
// One certificate per entry, in order. An entry without text raises std::bad_optional_access;
// the first failure ends the loading and nothing loaded so far is returned.
CertificateList parseCertificateList(const CertificateDataList& entries);

}  // namespace zrb::config
