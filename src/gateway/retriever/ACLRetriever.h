#pragma once
// Keeps the daemon's ACL current from the portal. A thread of its own sends a signed ACL request
// every interval, counted from the last portal answer that was handled, so an answer obtained on
// the portal's trigger (requestACLUpdate on a portal I/O thread) postpones the next periodic
// request. Each accepted answer becomes the current ACL, goes to the registered listeners and is
// saved encrypted as the ACL cache.
//
// Threads: its own thread, portal I/O threads (requestACLUpdate) and the main thread (start,
// stop). Whole requests are serialised by the request mutex, answer handling included. Lock
// order: request mutex -> update mutex -> ACL lock (released before notifying) -> listener
// mutex (released before calling) -> the listeners' own locks.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "gateway/portal/KVRHTTPConfiguration.h"
#include "gateway/portal/RequestResult.h"
#include "quarn/base/TimeStamp.h"
#include "shared/acl/ACL.h"
#include "shared/acl/ACLUpdateListener.h"
#include "shared/acl/IACLUpdateListener.h"
#include "shared/config/SecretText.h"

namespace quarn::secureio {
class ProxyConfig;
}  // namespace quarn::secureio

namespace zrb::core {

class KVRHTTPClientDelegate;

class ACLRetriever : public std::enable_shared_from_this<ACLRetriever> {
 public:
  // How long one request waits for the portal's answer.
  static constexpr std::uint32_t kResponseWaitMilliseconds = 60000;

  ACLRetriever(KVRHTTPConfiguration configuration, const std::shared_ptr<acl::ACL>& initialACL,
               const std::shared_ptr<quarn::secureio::ProxyConfig>& proxy,
               const std::string& proxyUser, const config::SecretText& proxyPassword,
               std::optional<std::uint32_t> expirationSeconds);

  // The same, then a listener that hands each accepted ACL to `handlers` (their setACL) is made,
  // kept and registered.
  template <typename... T>
  ACLRetriever(KVRHTTPConfiguration configuration, const std::shared_ptr<acl::ACL>& initialACL,
               const std::shared_ptr<quarn::secureio::ProxyConfig>& proxy,
               const std::string& proxyUser, const config::SecretText& proxyPassword,
               std::optional<std::uint32_t> expirationSeconds, std::weak_ptr<T>... handlers)
      : ACLRetriever(std::move(configuration), initialACL, proxy, proxyUser, proxyPassword,
                     expirationSeconds) {
    ownListener = std::make_shared<acl::ACLUpdateListener>(
        acl::ACLUpdateListener::createUpdateCallback(std::move(handlers)...));
    addListener(ownListener);
  }

  ~ACLRetriever();
  ACLRetriever(const ACLRetriever&) = delete;
  ACLRetriever& operator=(const ACLRetriever&) = delete;

  // 0: IllegalArgumentException "timeout should be greater than 0"; a running thread:
  // IllegalStateException "ACL update thread already started".
  void start(std::uint32_t seconds);
  // Returns once the thread has ended, after the request it may be running.
  void stop();

  // One request now, on the caller's thread. Success only when a new ACL was applied; never
  // raises a std::exception.
  RequestResult requestACLUpdate();

  // Null: IllegalArgumentException "Given listener cannot be null".
  void addListener(const std::shared_ptr<acl::IACLUpdateListener>& listener);
  // Drops that listener and every listener that no longer exists.
  void removeListener(const std::shared_ptr<acl::IACLUpdateListener>& listener);

  std::shared_ptr<acl::ACL> getACL() const;

 private:
  void run(std::uint32_t seconds);
  RequestResult sendACLRequest();
  RequestResult handleACLResponse(
      const std::pair<std::shared_ptr<zrb::io::ACLJSONResponse>,
                      quarn::service::SignedJSONVerificationResult>& parsed);
  void updateACL(const std::shared_ptr<acl::ACL>& acl);
  void notifyListeners(const std::function<void(acl::IACLUpdateListener&)>& call);
  void setLastUpdateTime();
  std::int64_t getSecondsSinceLastUpdate() const;

  const KVRHTTPConfiguration configuration;
  const std::shared_ptr<KVRHTTPClientDelegate> delegate;
  const std::shared_ptr<quarn::secureio::ProxyConfig> proxy;

  std::shared_ptr<acl::ACL> currentACL;
  quarn::base::TimeStamp lastAnswerTime;
  std::mutex requestMutex;
  mutable std::shared_mutex aclLock;

  std::atomic<bool> stopFlag{false};
  std::mutex stopMutex;
  std::condition_variable stopCondition;
  std::thread thread;

  const std::optional<std::uint32_t> expirationSeconds;
  std::mutex updateMutex;

  std::mutex listenerMutex;
  std::vector<std::weak_ptr<acl::IACLUpdateListener>> listeners;
  std::shared_ptr<acl::ACLUpdateListener> ownListener;
};

}  // namespace zrb::core
