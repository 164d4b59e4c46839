#pragma once
// Makes resource retrievers for trust chain configurations. Stateless; any thread.

#include <memory>

#include "quarn/secureio/IResourceRetriever.h"
#include "quarn/secureio/http/IHTTPClientContext.h"

namespace quarn::secureio {

class ResourceRetriever {
 public:
  // A retriever bound to `clientContext` whose downloads would not check the server's trust
  // (the resources it is meant for are signed themselves). It downloads nothing: chains are
  // built without downloads. Raises IllegalArgumentException for a null context.
  static std::shared_ptr<IResourceRetriever> createDefaultResourceRetrieverWithoutTrustCheck(
      const std::shared_ptr<IHTTPClientContext>& clientContext);
};

}  // namespace quarn::secureio
