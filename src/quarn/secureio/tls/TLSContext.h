#pragma once
// Internal to the TLS layer: one configured OpenSSL SSL_CTX, built once per configuration and
// shared by every connection that uses that configuration (building one costs far more than a
// handshake's own work). Immutable after creation; shared between threads (OpenSSL allows
// SSL_new on one context from many threads).
//
// The context carries the layer's BIO method, through which each connection's engine feeds
// OpenSSL from its own buffers, and, for key-based servers, the verification callback that
// admits a client by the public key of its leaf certificate (see TLSEngine).

#include <memory>
#include <string>
#include <vector>

#include "quarn/core/ICertificate.h"
#include "quarn/core/IKeyPair.h"
#include "quarn/secureio/tls/ITLSStream.h"

struct ssl_ctx_st;
struct bio_method_st;

namespace quarn::secureio {

struct TLSContextConfig {
  enum class Role { kServer, kKeyBasedServer, kClient };

  Role role = Role::kServer;
  // What this side presents; required for servers, optional for clients.
  std::shared_ptr<core::ICertificate> certificate;
  std::shared_ptr<core::IKeyPair> keyPair;
  std::string supportedGroups;
  int securityLevel = 2;
  // Servers: whether and how a client certificate is asked for.
  ITLSStream::ClientAuthenticationRequestType clientAuthentication = ITLSStream::kNone;
  // Clients: the roots the server chain must lead to, and untrusted helpers for the chain.
  std::vector<std::shared_ptr<core::ICertificate>> trustedRoots;
  std::vector<std::shared_ptr<core::ICertificate>> intermediates;
  // Clients: the caller chose to accept any server whose chain leads to a trusted root, so a
  // connection may be made without a host name (see TLSClientContextSettings).
  bool chainOnly = false;

  // Equal keys mean equal contexts: the texts that decide every field (certificates by their
  // SHA-256 fingerprints; the key pair belongs to the certificate).
  std::string cacheKey() const;
};

class TLSContext {
 public:
  // Raises IllegalArgumentException for an unusable configuration (a server without
  // certificate and key, a key that does not match the certificate, unknown groups, objects
  // not of this platform) and CryptoException when OpenSSL fails otherwise.
  static std::shared_ptr<const TLSContext> create(const TLSContextConfig& config);

  ~TLSContext();
  TLSContext(const TLSContext&) = delete;
  TLSContext& operator=(const TLSContext&) = delete;

  ssl_ctx_st* handle() const { return context_.get(); }
  bio_method_st* bioMethod() const { return bioMethod_.get(); }
  TLSContextConfig::Role role() const { return role_; }
  bool isChainOnly() const { return chainOnly_; }

 private:
  struct SslCtxDeleter {
    void operator()(ssl_ctx_st* context) const noexcept;
  };
  struct BioMethodDeleter {
    void operator()(bio_method_st* method) const noexcept;
  };

  TLSContext(TLSContextConfig::Role role, bool chainOnly);

  const TLSContextConfig::Role role_;
  const bool chainOnly_;
  std::unique_ptr<ssl_ctx_st, SslCtxDeleter> context_;
  std::unique_ptr<bio_method_st, BioMethodDeleter> bioMethod_;
};

}  // namespace quarn::secureio
