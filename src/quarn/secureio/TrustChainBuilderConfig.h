#pragma once
// How certificate chains are built and checked: whether missing issuers may be downloaded and
// how strictly certificates are checked, with what a download would need (an I/O context, a
// resource retriever, network limits). Immutable; shared between threads.

#include <memory>

#include "quarn/secureio/NetworkConfig.h"

namespace quarn::io {
class IIOContext;
}  // namespace quarn::io

namespace quarn::secureio {

// Fetches resources over HTTP(S) for the chain builder; made by the HTTP layer
// (ResourceRetriever). Only carried here: chains are built without downloads.
class IResourceRetriever;

class TrustChainBuilderConfig {
 public:
  enum CertificateDownloadPolicy : int {
    // Chains are built from the certificates at hand (the peer's, the context's certificate
    // store and trusted roots) only. The one policy this layer offers.
    kNoDownload = 0,
  };
  enum CertificateCheckPolicy : int {
    // RFC 5280 path validation as OpenSSL does it by default.
    kStandardChecks = 0,
    // In addition, certificates must follow the X.509 rules strictly (OpenSSL's
    // X509_V_FLAG_X509_STRICT): no malformed extensions, key identifiers where required.
    kStrictChecks = 1,
  };

  // `ioContext`, `retriever` and `networkConfig` may be null: nothing is downloaded. The I/O
  // context is not kept alive by the configuration. Raises IllegalArgumentException for a
  // policy value not listed above.
  static std::shared_ptr<TrustChainBuilderConfig> createDefaultConfig(
      const std::shared_ptr<io::IIOContext>& ioContext,
      const std::shared_ptr<IResourceRetriever>& retriever,
      const std::shared_ptr<NetworkConfig>& networkConfig, int downloadPolicy, int checkPolicy);

  CertificateDownloadPolicy getCertificateDownloadPolicy() const { return downloadPolicy_; }
  CertificateCheckPolicy getCertificateCheckPolicy() const { return checkPolicy_; }
  // Null once the context is gone.
  std::shared_ptr<io::IIOContext> getIOContext() const { return ioContext_.lock(); }
  const std::shared_ptr<IResourceRetriever>& getResourceRetriever() const { return retriever_; }
  const std::shared_ptr<NetworkConfig>& getNetworkConfig() const { return networkConfig_; }

 private:
  TrustChainBuilderConfig(const std::shared_ptr<io::IIOContext>& ioContext,
                          std::shared_ptr<IResourceRetriever> retriever,
                          std::shared_ptr<NetworkConfig> networkConfig,
                          CertificateDownloadPolicy downloadPolicy,
                          CertificateCheckPolicy checkPolicy)
      : ioContext_(ioContext),
        retriever_(std::move(retriever)),
        networkConfig_(std::move(networkConfig)),
        downloadPolicy_(downloadPolicy),
        checkPolicy_(checkPolicy) {}

  // Weak: objects made for a context must never own it (it could be released on one of its
  // own worker threads).
  const std::weak_ptr<io::IIOContext> ioContext_;
  // Shared with whoever made them; they hold no reference back.
  const std::shared_ptr<IResourceRetriever> retriever_;
  const std::shared_ptr<NetworkConfig> networkConfig_;
  const CertificateDownloadPolicy downloadPolicy_;
  const CertificateCheckPolicy checkPolicy_;
};

}  // namespace quarn::secureio
