/*
 * Each loader wraps one platform call in a try block whose catch clauses hand the caught exception
 * to fail, which logs the platform's message under the loader's name and raises a ConfigError with
 * a fixed text chosen by the exception type. Because fail never returns, each catch clause ends
 * the function, and no return is needed after the try blocks. Exceptions of types not listed pass
 * through unchanged. parseCertificateList builds on the single-certificate loader and stops at its
 * first failure.
 */
#include "shared/config/ConfigLoaders.h"

#include "quarn/exception/Exceptions.h"
#include "quarn/logging/Logger.h"
#include "shared/exception/ConfigError.h"
#include "shared/io/QuarnUtil.h"

namespace zrb::config {

namespace {

namespace qx = quarn::exception;
using exception::ConfigError;
using quarn::logging::Logger;
using zrb::io::QuarnUtil;

// Logs the platform's message under the loader's name, then raises the loader's fixed text.
[[noreturn]] void fail(const char* loader, const std::exception& cause, const char* text) {
  // The cause's what() text goes only to the log; the ConfigError carries just the fixed text, so
  // a caller learns the kind of failure but not the platform's detail.
  Logger::logFormattedMessage(Logger::kError, "%s: %s", loader, cause.what());
  throw ConfigError(text);
}

}  // namespace

// In every loader the catch clauses stand in the order of precedence: a platform exception that
// is of two listed types (FileNotFoundException is an IOException, TokenParsingException a
// TokenException) gets the text of the one listed first.

std::shared_ptr<quarn::core::ICertificate> parseCertificateFromPEMBase64String(
    const std::string& text) {
  // The name becomes the log prefix: bad text logs "parseCertificateFromPEMBase64String: <platform
  // message>" and then raises "Invalid certificate byte content".
  constexpr const char* kLoader = "parseCertificateFromPEMBase64String";
  try {
    return QuarnUtil::certificateFromPEMText(text);
  } catch (const qx::IllegalArgumentException& e) {
    fail(kLoader, e, "Invalid certificate byte content");
  } catch (const qx::CryptoException& e) {
    fail(kLoader, e, "Error during cryptographic operation");
  }
}

CertificateList parseCertificatesFromPEMFile(const std::string& path) {
  constexpr const char* kLoader = "parseCertificatesFromPEMFile";
  // FileNotFoundException is listed before IOException, so a missing file reports "File not found"
  // rather than "Failed to open / read file".
  try {
    return QuarnUtil::loadPEMCertificates(path);
  } catch (const qx::FileNotFoundException& e) {
    fail(kLoader, e, "File not found");
  } catch (const qx::IllegalArgumentException& e) {
    fail(kLoader, e, "Invalid file content");
  } catch (const qx::IllegalStateException& e) {
    fail(kLoader, e, "Invalid internal state");
  } catch (const qx::IOException& e) {
    fail(kLoader, e, "Failed to open / read file");
  } catch (const qx::CryptoException& e) {
    fail(kLoader, e, "Error during cryptographic operation");
  }
}

std::shared_ptr<quarn::core::IToken> parseTokenFromP12File(const std::string& path,
                                                           const SecretText& password) {
  // The password reaches only the platform call, as the bytes of the SecretText; fail is never
  // given it.
  constexpr const char* kLoader = "parseTokenFromP12File";
  try {
    return QuarnUtil::loadTokenFile(path, password.bytes());
  } catch (const qx::FileNotFoundException& e) {
    fail(kLoader, e, "File not found");
  } catch (const qx::IOException& e) {
    fail(kLoader, e, "Failed to open / read file");
  } catch (const qx::TokenParsingException& e) {
    fail(kLoader, e, "Failed to parse token due to corrupted data or invalid parser");
  } catch (const qx::TokenException& e) {
    fail(kLoader, e, "Failed to extract token information");
  } catch (const qx::SecurityFrameworkRuntimeException& e) {
    fail(kLoader, e, "Runtime exception when parsing or unlocking the token");
  }
}

std::shared_ptr<quarn::core::IToken> parseTokenFromP12Base64String(const std::string& text,
                                                                   const SecretText& password) {
  constexpr const char* kLoader = "parseTokenFromP12Base64String";
  try {
    // This form reads no file, so no file exceptions are listed here; a
    // SecurityFrameworkRuntimeException reports "Failed to unlock token", not the longer text used
    // by the file loader.
    return QuarnUtil::tokenFromBase64(text, password.bytes());
  } catch (const qx::TokenParsingException& e) {
    fail(kLoader, e, "Failed to parse token due to corrupted data or invalid parser");
  } catch (const qx::TokenException& e) {
    fail(kLoader, e, "Failed to extract token information");
  } catch (const qx::SecurityFrameworkRuntimeException& e) {
    fail(kLoader, e, "Failed to unlock token");
  }
}

std::shared_ptr<quarn::core::IAsymmetricPublicKey> parsePublicKeyFromFile(const std::string& path) {
  // The order FileNotFound, IOException, IllegalArgument, Crypto means a missing file is reported
  // before any check of its content.
  constexpr const char* kLoader = "parsePublicKeyFromFile";
  try {
    return QuarnUtil::loadPublicKey(path);
  } catch (const qx::FileNotFoundException& e) {
    fail(kLoader, e, "File not found");
  } catch (const qx::IOException& e) {
    fail(kLoader, e, "Failed to open / read file");
  } catch (const qx::IllegalArgumentException& e) {
    fail(kLoader, e, "Invalid bytes content");
  } catch (const qx::CryptoException& e) {
    fail(kLoader, e, "Failed public key check while parsing");
  }
}

std::shared_ptr<quarn::core::IAsymmetricPublicKey> parsePublicKeyFromPEMBase64String(
    const std::string& text) {
  constexpr const char* kLoader = "parsePublicKeyFromPEMBase64String";
  try {
    return QuarnUtil::decodePublicKey(text);
  } catch (const qx::IllegalArgumentException& e) {
    fail(kLoader, e, "Invalid bytes content");
  } catch (const qx::CryptoException& e) {
    fail(kLoader, e, "Failed public key check while parsing");
  }
}

CertificateList parseCertificateList(const CertificateDataList& entries) {
  CertificateList certificates;
  // Reserving entries.size() slots avoids regrowth while appending; an empty entry list loads
  // nothing and returns an empty list.
  certificates.reserve(entries.size());
  for (const CertificateData& entry : entries) {
    // value() raises std::bad_optional_access for an entry without text, before the platform
    // is asked anything.
    certificates.push_back(parseCertificateFromPEMBase64String(entry.certificate.value()));
  }
  // Reached only when every entry has loaded; entry order is kept, so the certificate of entry i
  // sits at index i.
  return certificates;
}

}  // namespace zrb::config
