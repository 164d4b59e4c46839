#pragma once
// The listener that hands each accepted ACL to the objects that apply it to live connections
// (the client connection handler). It refers to them weakly: a handler released during shutdown
// is reported, never kept alive, and nothing is raised to the retriever.

#include <exception>
#include <functional>
#include <memory>
#include <utility>

#include "quarn/logging/Logger.h"
#include "shared/acl/IACLUpdateListener.h"

namespace zrb::acl {

class ACLUpdateListener : public IACLUpdateListener {
 public:
  using Callback = std::function<void(const std::shared_ptr<IACL>&)>;

  explicit ACLUpdateListener(Callback callback) : callback(std::move(callback)) {}

  template <typename... T>
  explicit ACLUpdateListener(std::weak_ptr<T>... handlers)
      : callback(createUpdateCallback(std::move(handlers)...)) {}

  void onACLUpdate(const std::shared_ptr<IACL>& acl) override {
    if (callback) callback(acl);
  }

  template <typename... T>
  static Callback createUpdateCallback(std::weak_ptr<T>... handlers) {
    return [handlers...](const std::shared_ptr<IACL>& acl) { (applyTo(handlers, acl), ...); };
  }

 private:
  template <typename T>
  static void applyTo(const std::weak_ptr<T>& weakHandler, const std::shared_ptr<IACL>& acl) {
    using quarn::logging::Logger;
    const std::shared_ptr<T> handler = weakHandler.lock();
    if (!handler) {
      Logger::logFormattedMessage(
          Logger::kWarning,
          "Client connection handler is null when an ACL update to client connections is "
          "requested");
      return;
    }
    try {
      handler->setACL(acl);
    } catch (const std::exception& e) {
      Logger::logFormattedMessage(Logger::kWarning, "Exception caught during setting of ACL: %s",
                                  e.what());
    }
  }

  const Callback callback;
};

}  // namespace zrb::acl
