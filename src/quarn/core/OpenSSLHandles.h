#pragma once
// Internal to the platform layer: owning pointers for OpenSSL objects, and the way from the
// layer's key and certificate interfaces to the OpenSSL objects behind them (for signed JSON,
// TLS and storage). Program code never includes this header.
//
// Handles returned by the *Handle functions are borrowed: they live as long as the object they
// came from and must not be freed or modified. The *FromHandle functions take a reference of
// their own, so the caller keeps (and still frees) its pointer. All functions are thread-safe.

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/decoder.h>
#include <openssl/ec.h>
#include <openssl/encoder.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

#include "quarn/core/IAsymmetricPublicKey.h"
#include "quarn/core/ICertificate.h"
#include "quarn/core/IKeyPair.h"

namespace quarn::core {

// A deleter that calls one OpenSSL free function; usable where the free function is a real
// function (not a macro).
template <auto FreeFunction>
struct OpenSSLDeleter {
  template <typename T>
  void operator()(T* pointer) const noexcept {
    FreeFunction(pointer);
  }
};

struct StackOfX509Deleter {
  void operator()(STACK_OF(X509) * stack) const noexcept { sk_X509_pop_free(stack, X509_free); }
};
struct OpenSSLMemoryDeleter {
  void operator()(void* pointer) const noexcept { OPENSSL_free(pointer); }
};
struct OpenSSLSecretMemoryDeleter {
  std::size_t size = 0;
  void operator()(unsigned char* pointer) const noexcept { OPENSSL_clear_free(pointer, size); }
};

using EvpPkeyPtr = std::unique_ptr<EVP_PKEY, OpenSSLDeleter<EVP_PKEY_free>>;
using EvpPkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, OpenSSLDeleter<EVP_PKEY_CTX_free>>;
using EvpMdPtr = std::unique_ptr<EVP_MD, OpenSSLDeleter<EVP_MD_free>>;
using EvpMdCtxPtr = std::unique_ptr<EVP_MD_CTX, OpenSSLDeleter<EVP_MD_CTX_free>>;
using EvpCipherPtr = std::unique_ptr<EVP_CIPHER, OpenSSLDeleter<EVP_CIPHER_free>>;
using EvpCipherCtxPtr = std::unique_ptr<EVP_CIPHER_CTX, OpenSSLDeleter<EVP_CIPHER_CTX_free>>;
using X509Ptr = std::unique_ptr<X509, OpenSSLDeleter<X509_free>>;
using X509NamePtr = std::unique_ptr<X509_NAME, OpenSSLDeleter<X509_NAME_free>>;
using X509PubkeyPtr = std::unique_ptr<X509_PUBKEY, OpenSSLDeleter<X509_PUBKEY_free>>;
using X509ExtensionPtr = std::unique_ptr<X509_EXTENSION, OpenSSLDeleter<X509_EXTENSION_free>>;
using BasicConstraintsPtr =
    std::unique_ptr<BASIC_CONSTRAINTS, OpenSSLDeleter<BASIC_CONSTRAINTS_free>>;
using StackOfX509Ptr = std::unique_ptr<STACK_OF(X509), StackOfX509Deleter>;
using BioPtr = std::unique_ptr<BIO, OpenSSLDeleter<BIO_free_all>>;
using BignumPtr = std::unique_ptr<BIGNUM, OpenSSLDeleter<BN_free>>;
using Asn1IntegerPtr = std::unique_ptr<ASN1_INTEGER, OpenSSLDeleter<ASN1_INTEGER_free>>;
using Asn1TimePtr = std::unique_ptr<ASN1_TIME, OpenSSLDeleter<ASN1_TIME_free>>;
using EcGroupPtr = std::unique_ptr<EC_GROUP, OpenSSLDeleter<EC_GROUP_free>>;
using OsslParamBldPtr = std::unique_ptr<OSSL_PARAM_BLD, OpenSSLDeleter<OSSL_PARAM_BLD_free>>;
using OsslParamPtr = std::unique_ptr<OSSL_PARAM, OpenSSLDeleter<OSSL_PARAM_free>>;
using OsslDecoderCtxPtr = std::unique_ptr<OSSL_DECODER_CTX, OpenSSLDeleter<OSSL_DECODER_CTX_free>>;
using OsslEncoderCtxPtr = std::unique_ptr<OSSL_ENCODER_CTX, OpenSSLDeleter<OSSL_ENCODER_CTX_free>>;
using Pkcs12Ptr = std::unique_ptr<PKCS12, OpenSSLDeleter<PKCS12_free>>;
// Memory that OpenSSL allocated for us (OPENSSL_malloc): strings, i2d output.
using OpenSSLStringPtr = std::unique_ptr<char, OpenSSLMemoryDeleter>;
using OpenSSLBytesPtr = std::unique_ptr<unsigned char, OpenSSLMemoryDeleter>;

// Raise IllegalArgumentException when the object is not one of this layer's OpenSSL-backed
// implementations (a test fake, say). A public key read without the validity check is decoded
// here on first use and raises CryptoException when its point is not on its curve.
EVP_PKEY* publicKeyHandle(const IAsymmetricPublicKey& key);
EVP_PKEY* privateKeyHandle(const IKeyPair& keyPair);
X509* certificateHandle(const ICertificate& certificate);

// Wrap an OpenSSL object; the result holds its own reference. A public key must be an EC key
// (IllegalArgumentException otherwise); only its public part is kept. A key pair's handle must
// hold a private EC key.
std::shared_ptr<IAsymmetricPublicKey> publicKeyFromHandle(EVP_PKEY* key);
std::shared_ptr<IKeyPair> keyPairFromHandle(EVP_PKEY* key);
std::shared_ptr<ICertificate> certificateFromHandle(X509* certificate);

}  // namespace quarn::core
