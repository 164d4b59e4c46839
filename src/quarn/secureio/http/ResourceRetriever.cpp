#include "quarn/secureio/http/ResourceRetriever.h"

#include "quarn/exception/Exceptions.h"

namespace quarn::secureio {

namespace {

class HTTPResourceRetriever final : public IResourceRetriever {
 public:
  HTTPResourceRetriever(const std::shared_ptr<IHTTPClientContext>& clientContext,
                        bool checksServerTrust)
      : clientContext_(clientContext), checksServerTrust_(checksServerTrust) {}

  std::shared_ptr<IHTTPClientContext> getHTTPClientContext() const override {
    return clientContext_.lock();
  }
  bool checksServerTrust() const override { return checksServerTrust_; }

 private:
  // Weak: the context's owner decides when its worker threads end, and a chain configuration
  // that outlives it must not hold them.
  const std::weak_ptr<IHTTPClientContext> clientContext_;
  const bool checksServerTrust_;
};

}  // namespace

std::shared_ptr<IResourceRetriever>
ResourceRetriever::createDefaultResourceRetrieverWithoutTrustCheck(
    const std::shared_ptr<IHTTPClientContext>& clientContext) {
  if (clientContext == nullptr) {
    throw exception::IllegalArgumentException("A resource retriever needs an HTTP client context");
  }
  return std::make_shared<HTTPResourceRetriever>(clientContext, false);
}

}  // namespace quarn::secureio
