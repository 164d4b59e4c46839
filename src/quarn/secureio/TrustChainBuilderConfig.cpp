/*
 * Checks the integer policies against the enum values this layer supports before building the
 * immutable configuration.
 */
#include "quarn/secureio/TrustChainBuilderConfig.h"

#include <string>

#include "quarn/exception/Exceptions.h"

namespace quarn::secureio {

std::shared_ptr<TrustChainBuilderConfig> TrustChainBuilderConfig::createDefaultConfig(
    const std::shared_ptr<io::IIOContext>& ioContext,
    const std::shared_ptr<IResourceRetriever>& retriever,
    const std::shared_ptr<NetworkConfig>& networkConfig, int downloadPolicy, int checkPolicy) {
  // Only kNoDownload (0) is accepted; for example, 1 raises "Unsupported certificate download
  // policy 1".
  if (downloadPolicy != kNoDownload) {
    throw exception::IllegalArgumentException("Unsupported certificate download policy " +
                                              std::to_string(downloadPolicy));
  }
  // Only 0 and 1 pass; any other value, such as 2, raises here. The casts below therefore only
  // ever receive listed enum values.
  if (checkPolicy != kStandardChecks && checkPolicy != kStrictChecks) {
    throw exception::IllegalArgumentException("Unknown certificate check policy " +
                                              std::to_string(checkPolicy));
  }
  // The constructor is private, so make_shared cannot reach it.
  return std::shared_ptr<TrustChainBuilderConfig>(new TrustChainBuilderConfig(
      ioContext, retriever, networkConfig, static_cast<CertificateDownloadPolicy>(downloadPolicy),
      static_cast<CertificateCheckPolicy>(checkPolicy)));
}

}  // namespace quarn::secureio
