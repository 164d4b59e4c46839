/*
 * Decides, for each multiplex extension, whether a user's new ACL entry withdraws its recorded
 * target, and for ExtensionWithdrawal also collects the withdrawn extensions so their target
 * connections can be cut later. shouldClose does the check and the log line for both the free
 * function and the class. pick stores what it accepted in picked_, and cutTargets drains that list
 * afterwards. predicate() captures shared_from_this, so the object must already be owned by a
 * shared_ptr, and the predicate keeps it alive for as long as the predicate is held.
 */
#include "gateway/admission/ExtensionClosePredicate.h"

#include <exception>

#include "gateway/common/ClientTextForLog.h"
#include "gateway/extension/ZRBMultiplexExtensionData.h"
#include "quarn/io/net/StreamShutdown.h"
#include "quarn/logging/Logger.h"
#include "shared/io/QuarnUtil.h"

namespace zrb::core {

namespace {

// The body of both: `user` names the user in the log line.
bool shouldClose(const std::shared_ptr<quarn::io::IMultiplexExtension>& extension,
                 const std::shared_ptr<acl::IUserACL>& userACL, const std::string& user,
                 std::shared_ptr<ZRBMultiplexExtensionData>* recorded) {
  // An extension whose data is missing or of another type is kept: the cast gives null and the
  // next line returns false.
  auto data = std::dynamic_pointer_cast<ZRBMultiplexExtensionData>(extension->getExtensionData());
  if (!data) return false;
  const std::string host = data->getHost();
  // A null userACL allows nothing, so every extension with recorded data closes; otherwise only a
  // host and port that the entry still allows keep the extension open.
  if (userACL && userACL->isAccessAllowed(host, data->getPort())) return false;
  // The host goes through clientTextForLog before it reaches the log line.
  const std::string printableHost = clientTextForLog(host);
  quarn::logging::Logger::logFormattedMessageForCategory(
      "access-logging", quarn::logging::Logger::kInfo,
      "Closed connection to the target: '%s:%u' for user [%s] due to ACL access rules change",
      printableHost.c_str(), static_cast<unsigned>(data->getPort()), user.c_str());
  // The data moves out only after the log call has read its port; the free function passes nullptr
  // and records nothing.
  if (recorded != nullptr) *recorded = std::move(data);
  return true;
}

}  // namespace

bool shouldCloseExtension(const std::shared_ptr<quarn::io::IMultiplexExtension>& extension,
                          const std::shared_ptr<acl::IUserACL>& userACL,
                          const std::shared_ptr<quarn::core::IAsymmetricPublicKey>& key) {
  return shouldClose(extension, userACL, io::QuarnUtil::shortKeyId(key), nullptr);
}

ExtensionWithdrawal::ExtensionWithdrawal(
    std::shared_ptr<acl::IUserACL> userACL,
    const std::shared_ptr<quarn::core::IAsymmetricPublicKey>& key)
    : userACL_(std::move(userACL)), user_(io::QuarnUtil::shortKeyId(key)) {}

std::function<bool(const std::shared_ptr<quarn::io::IMultiplexExtension>&)>
ExtensionWithdrawal::predicate() {
  return [self = shared_from_this()](
             const std::shared_ptr<quarn::io::IMultiplexExtension>& extension) {
    return self->pick(extension);
  };
}

bool ExtensionWithdrawal::pick(const std::shared_ptr<quarn::io::IMultiplexExtension>& extension) {
  std::shared_ptr<ZRBMultiplexExtensionData> data;
  if (!shouldClose(extension, userACL_, user_, &data)) return false;
  // Picked data waits here for cutTargets instead of being cut inside the predicate.
  picked_.push_back(std::move(data));
  return true;
}

void ExtensionWithdrawal::cutTargets() noexcept {
  // Taking the whole list first means a second call, or a pick made during the loop, never cuts
  // the same data twice; clear() leaves the moved-from vector in a known empty state.
  auto picked = std::move(picked_);
  picked_.clear();
  for (const auto& data : picked) {
    try {
      const auto& connection = data->getConnection();
      // A target whose connection was never made has nothing to cut.
      if (!connection) continue;
      if (const auto stream = connection->getStream()) {
        // The stream is shut at once, dropping undelivered bytes, before cancel() ends the
        // connection object itself.
        quarn::io::StreamShutdown::closeAtOnce(*stream);
      }
      connection->cancel();
    } catch (const std::exception& e) {
      quarn::logging::Logger::logFormattedMessage(
          quarn::logging::Logger::kError,
          "Cutting a withdrawn target connection of user [%s] failed: %s", user_.c_str(),
          e.what());
    }
  }
}

}  // namespace zrb::core
