#include "gateway/admission/ExtensionClosePredicate.h"

#include "gateway/common/ClientTextForLog.h"
#include "gateway/extension/ZRBMultiplexExtensionData.h"
#include "quarn/io/net/StreamShutdown.h"
#include "quarn/logging/Logger.h"
#include "shared/io/QuarnUtil.h"

namespace zrb::core {

bool shouldCloseExtension(const std::shared_ptr<quarn::io::IMultiplexExtension>& extension,
                          const std::shared_ptr<acl::IUserACL>& userACL,
                          const std::shared_ptr<quarn::core::IAsymmetricPublicKey>& key) {
  auto data = std::dynamic_pointer_cast<ZRBMultiplexExtensionData>(extension->getExtensionData());
  if (!data) return false;
  const std::string host = data->getHost();
  if (userACL && userACL->isAccessAllowed(host, data->getPort())) return false;
  const std::string printableHost = clientTextForLog(host);
  const std::string user = io::QuarnUtil::shortKeyId(key);
  quarn::logging::Logger::logFormattedMessageForCategory(
      "access-logging", quarn::logging::Logger::kInfo,
      "Closed connection to the target: '%s:%u' for user [%s] due to ACL access rules change",
      printableHost.c_str(), static_cast<unsigned>(data->getPort()), user.c_str());
  return true;
}

std::function<bool(const std::shared_ptr<quarn::io::IMultiplexExtension>&)>
createExtensionClosePredicate(const std::shared_ptr<acl::IUserACL>& userACL,
                              const std::shared_ptr<quarn::core::IAsymmetricPublicKey>& key) {
  return [&userACL, &key](const std::shared_ptr<quarn::io::IMultiplexExtension>& extension) {
    if (!shouldCloseExtension(extension, userACL, key)) return false;
    auto data = std::dynamic_pointer_cast<ZRBMultiplexExtensionData>(extension->getExtensionData());
    if (const auto& connection = data ? data->getConnection() : nullptr) {
      if (const auto stream = connection->getStream()) {
        quarn::io::StreamShutdown::closeAtOnce(*stream);
      }
      // A connect still under way ends too.
      connection->cancel();
    }
    return true;
  };
}

}  // namespace zrb::core
