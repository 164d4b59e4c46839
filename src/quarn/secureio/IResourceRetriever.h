#pragma once
// What a trust chain builder would fetch missing issuers, CRLs or OCSP answers with. This layer
// builds chains from the certificates at hand only (TrustChainBuilderConfig::kNoDownload), so a
// retriever is carried by the chain configuration and never asked to download anything.
// Immutable; shared between threads.

#include <memory>

namespace quarn::secureio {

class IHTTPClientContext;

class IResourceRetriever {
 public:
  virtual ~IResourceRetriever() = default;

  // The HTTP client context a download would run on; null once that context is gone (the
  // retriever does not keep it alive).
  virtual std::shared_ptr<IHTTPClientContext> getHTTPClientContext() const = 0;
  // Whether a download's TLS server would be checked against the trusted roots.
  virtual bool checksServerTrust() const = 0;
};

}  // namespace quarn::secureio
