#include "quarn/secureio/tls/TLSContext.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include "quarn/core/HashUtil.h"
#include "quarn/core/OpenSSLError.h"
#include "quarn/core/OpenSSLHandles.h"
#include "quarn/exception/Exceptions.h"
#include "quarn/secureio/tls/TLSEngine.h"

namespace quarn::secureio {
namespace {

// ECDHE key exchange and AEAD ciphers only; AES-128-GCM first, since it is the fastest on
// processors with AES instructions. RSA-authenticated suites are for clients of servers with
// RSA certificates (the gateway's own keys are EC).
constexpr const char* kTLS12Ciphers =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";
constexpr const char* kTLS13Ciphers =
    "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256";

[[noreturn]] void fail(const std::string& message) {
  core::detail::throwOpenSSLFailure<exception::CryptoException>(message);
}

void check(int result, const char* what) {
  if (result != 1) fail(what);
}

}  // namespace

std::string TLSContextConfig::cacheKey() const {
  std::string key;
  key += std::to_string(static_cast<int>(role));
  key += '|';
  key += std::to_string(static_cast<int>(clientAuthentication));
  key += '|';
  key += std::to_string(securityLevel);
  key += '|';
  key += supportedGroups;
  key += '|';
  if (certificate) key += certificate->getFingerprint(core::HashUtil::kSHA256);
  key += '|';
  for (const auto& root : trustedRoots) {
    if (root) key += root->getFingerprint(core::HashUtil::kSHA256) + ",";
  }
  key += '|';
  for (const auto& certificate : intermediates) {
    if (certificate) key += certificate->getFingerprint(core::HashUtil::kSHA256) + ",";
  }
  key += '|';
  key += chainOnly ? '1' : '0';
  return key;
}

void TLSContext::SslCtxDeleter::operator()(ssl_ctx_st* context) const noexcept {
  SSL_CTX_free(context);
}

void TLSContext::BioMethodDeleter::operator()(bio_method_st* method) const noexcept {
  BIO_meth_free(method);
}

TLSContext::TLSContext(TLSContextConfig::Role role, bool chainOnly)
    : role_(role), chainOnly_(chainOnly) {}

TLSContext::~TLSContext() = default;

std::shared_ptr<const TLSContext> TLSContext::create(const TLSContextConfig& config) {
  const bool server = config.role != TLSContextConfig::Role::kClient;
  if (server && (!config.certificate || !config.keyPair)) {
    throw exception::IllegalArgumentException("a TLS server needs a certificate and its key");
  }
  if (static_cast<bool>(config.certificate) != static_cast<bool>(config.keyPair)) {
    throw exception::IllegalArgumentException("a TLS certificate needs its key");
  }

  std::shared_ptr<TLSContext> context(
      new TLSContext(config.role, config.role == TLSContextConfig::Role::kClient && config.chainOnly));
  context->context_.reset(SSL_CTX_new(server ? TLS_server_method() : TLS_client_method()));
  if (!context->context_) fail("cannot create a TLS context");
  SSL_CTX* ctx = context->context_.get();

  check(SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION), "cannot set the TLS versions");
  check(SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION), "cannot set the TLS versions");
  check(SSL_CTX_set_cipher_list(ctx, kTLS12Ciphers), "cannot set the TLS 1.2 ciphers");
  check(SSL_CTX_set_ciphersuites(ctx, kTLS13Ciphers), "cannot set the TLS 1.3 ciphers");
  SSL_CTX_set_security_level(ctx, config.securityLevel);
  if (!config.supportedGroups.empty() &&
      SSL_CTX_set1_groups_list(ctx, config.supportedGroups.c_str()) != 1) {
    core::detail::clearOpenSSLErrors();
    throw exception::IllegalArgumentException("unknown TLS group in \"" + config.supportedGroups +
                                              "\"");
  }

  // No resumption anywhere: every connection proves its key in a full handshake, and a key
  // taken out of the allowed set cannot come back through a resumed session.
  SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET | SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION |
                               SSL_OP_CIPHER_SERVER_PREFERENCE);
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
  if (server) SSL_CTX_set_num_tickets(ctx, 0);
  // Idle connections give their record buffers back; the engine keeps its own.
  SSL_CTX_set_mode(ctx, SSL_MODE_RELEASE_BUFFERS | SSL_MODE_AUTO_RETRY);
  // The engine feeds OpenSSL from memory: reading ahead takes a record's header and body in
  // one call.
  SSL_CTX_set_read_ahead(ctx, 1);

  if (config.certificate) {
    X509* certificate = core::certificateHandle(*config.certificate);
    EVP_PKEY* key = core::privateKeyHandle(*config.keyPair);
    if (X509_check_private_key(certificate, key) != 1) {
      core::detail::clearOpenSSLErrors();
      throw exception::IllegalArgumentException("the TLS key does not match its certificate");
    }
    check(SSL_CTX_use_certificate(ctx, certificate), "cannot use the TLS certificate");
    check(SSL_CTX_use_PrivateKey(ctx, key), "cannot use the TLS key");
  }

  switch (config.role) {
    case TLSContextConfig::Role::kServer:
      SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
      break;
    case TLSContextConfig::Role::kKeyBasedServer:
      // The key is the only identity a key-based server knows: a client without an allowed key
      // gets in under no request type, so a certificate is always demanded.
      SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
      // The whole chain check is replaced by the key look-up: no chain, issuer or dates.
      TLSEngine::installClientKeyCheck(ctx);
      break;
    case TLSContextConfig::Role::kClient: {
      SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
      X509_STORE* store = SSL_CTX_get_cert_store(ctx);
      for (const auto& root : config.trustedRoots) {
        if (root)
          check(X509_STORE_add_cert(store, core::certificateHandle(*root)),
                "cannot add a trusted root");
      }
      // Intermediates in the store only help to build the chain: without partial-chain
      // verification a chain must still end at a self-signed root of the store.
      for (const auto& certificate : config.intermediates) {
        if (certificate)
          check(X509_STORE_add_cert(store, core::certificateHandle(*certificate)),
                "cannot add an intermediate certificate");
      }
      break;
    }
  }

  context->bioMethod_.reset(TLSEngine::createBioMethod());
  if (!context->bioMethod_) fail("cannot create the TLS transport");
  return context;
}

}  // namespace quarn::secureio
