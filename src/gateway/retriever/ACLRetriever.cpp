/*
 * Keeps a current ACL fetched from the portal and hands each new one to the registered listeners.
 * start launches a thread that loops in run: it compares the seconds since the last handled answer
 * with the interval, requests when due, and otherwise sleeps on the stop condition for the
 * remainder. Each request is built through the configuration's factory, started and awaited under
 * the request mutex, then parsed and judged by handleACLResponse. currentACL and lastAnswerTime
 * are shared under aclLock and the listener list under listenerMutex, so getACL and listener
 * changes may come from any thread.
 */
#include "gateway/retriever/ACLRetriever.h"

#include <chrono>
#include <exception>

#include "quarn/base/TimeUtil.h"
#include "quarn/io/net/SocketOptions.h"
#include "quarn/logging/Logger.h"
#include "quarn/secureio/http/HTTPClientTaskManager.h"
#include "quarn/secureio/http/HTTPClientTaskOptions.h"
#include "quarn/secureio/http/IHTTPClientTask.h"
#include "shared/acl/ACLCache.h"
#include "shared/exception/IllegalArgumentException.h"
#include "shared/exception/IllegalStateException.h"
#include "shared/io/KVRHTTPClientDelegate.h"
#include "shared/io/acl/ACLJSONRequest.h"

namespace zrb::core {

using quarn::logging::Logger;

namespace {

// The version of the ACL request document that the portal expects from the daemon.
constexpr std::uint64_t kACLRequestVersion = 2;
constexpr std::uint16_t kHTTPOk = 200;

}  // namespace

ACLRetriever::ACLRetriever(KVRHTTPConfiguration configuration,
                           const std::shared_ptr<acl::ACL>& initialACL,
                           const std::shared_ptr<quarn::secureio::ProxyConfig>& proxy,
                           const std::string& proxyUser, const config::SecretText& proxyPassword,
                           std::optional<std::uint32_t> expirationSeconds)
    : configuration(std::move(configuration)),
      delegate(std::make_shared<KVRHTTPClientDelegate>(proxyUser, proxyPassword)),
      proxy(proxy),
      currentACL(initialACL),
      expirationSeconds(expirationSeconds) {}

ACLRetriever::~ACLRetriever() { stop(); }

void ACLRetriever::start(std::uint32_t seconds) {
  // A zero interval would make run request back to back, since elapsed is never below zero.
  if (seconds == 0) throw exception::IllegalArgumentException("timeout should be greater than 0");
  if (thread.joinable()) {
    throw exception::IllegalStateException("ACL update thread already started");
  }
  // Cleared here so that a retriever stopped earlier, whose thread was joined or detached and is
  // no longer joinable, can be started again.
  stopFlag = false;
  thread = std::thread(&ACLRetriever::run, this, seconds);
}

void ACLRetriever::stop() {
  {
    // Setting the flag under stopMutex pairs with run's check under the same mutex before
    // wait_for, so a stop that falls between that check and the wait is not lost.
    const std::lock_guard<std::mutex> lock(stopMutex);
    stopFlag = true;
  }
  Logger::logFormattedMessage(Logger::kInfo, "Stop of the ACL update requested.");
  stopCondition.notify_all();
  if (!thread.joinable()) return;
  // A retriever released by its own thread cannot wait for itself.
  if (thread.get_id() == std::this_thread::get_id()) {
    thread.detach();
  } else {
    thread.join();
  }
}

void ACLRetriever::run(std::uint32_t seconds) {
  Logger::logFormattedMessage(Logger::kInfo, "requesting ACL update every %lld seconds",
                              static_cast<long long>(seconds));
  for (;;) {
    // The flag is atomic, so it is read without the lock; a stop that arrives during a request is
    // seen here once that request returns.
    if (stopFlag) return;
    const std::int64_t elapsed = getSecondsSinceLastUpdate();
    // After any request, successful or not, the full interval is waited. With seconds 300 and 120
    // elapsed, only the remaining 180 are waited.
    std::int64_t wait = seconds;
    if (elapsed < static_cast<std::int64_t>(seconds)) {
      wait = seconds - elapsed;
    } else {
      requestACLUpdate();
    }
    std::unique_lock<std::mutex> lock(stopMutex);
    // An early wake, by notify or spuriously, only restarts the loop, which checks the flag and
    // recomputes the wait from the last answer time.
    if (!stopFlag) stopCondition.wait_for(lock, std::chrono::seconds(wait));
  }
}

RequestResult ACLRetriever::requestACLUpdate() {
  // Turns every std::exception from building, sending or parsing into a failed result, so neither
  // the periodic thread nor a portal-side caller sees it; these paths leave the answer time
  // unrecorded.
  try {
    return sendACLRequest();
  } catch (const std::exception& e) {
    Logger::logFormattedMessage(Logger::kError, "exception sending ACL request: %s", e.what());
    return RequestResult(false, std::string("exception sending ACL request: ") + e.what());
  }
}

RequestResult ACLRetriever::sendACLRequest() {
  auto document = std::make_shared<zrb::io::ACLJSONRequest>();
  document->setVersion(kACLRequestVersion);
  const auto request = configuration.getFactory()->createACLRequest(document);
  const auto task = quarn::secureio::HTTPClientTaskManager::createAsyncHTTPClientTask(
      configuration.getServerContext(), configuration.getIOContext(), request, delegate);
  task->setSocketOptions(quarn::io::SocketOptions::withReadWriteTimeoutInMillis(
      configuration.getReadWriteTimeout(), configuration.getReadWriteTimeout()));
  if (proxy) {
    task->setProxyConfiguration(proxy);
    task->setTaskOptions(quarn::secureio::HTTPClientTaskOptions().setAllowProxyUsage(true));
  }
  Logger::logFormattedMessage(Logger::kInfo, "sending ACL request");

  // Held until the function returns: starting the task, waiting up to kResponseWaitMilliseconds
  // and handling the answer finish before another thread's request can start. The task itself is
  // created before the lock.
  const std::lock_guard<std::mutex> lock(requestMutex);
  configuration.getClientContext()->startTask(task);
  const auto response = task->waitForResponse(kResponseWaitMilliseconds);
  if (!response) {
    Logger::logFormattedMessage(Logger::kError, "null ACL response");
    throw exception::IllegalStateException("received null ACL response");
  }
  // Any status but 200 is raised, the body is not parsed, and requestACLUpdate turns the exception
  // into a failed result.
  if (response->getStatusCode() != kHTTPOk) {
    Logger::logFormattedMessage(Logger::kError, "invalid ACL response: %i",
                                static_cast<int>(response->getStatusCode()));
    throw exception::IllegalStateException("received invalid ACL response: " +
                                           std::to_string(response->getStatusCode()));
  }
  try {
    return handleACLResponse(
        configuration.getFactory()->parseACLResponse(response, response->getBody()));
  } catch (const std::exception& e) {
    Logger::logFormattedMessage(Logger::kWarning, "Exception during parsing acl response: %s",
                                e.what());
    // The exception is logged here as a warning and rethrown, so requestACLUpdate logs it again as
    // an error and returns a failed result.
    throw;
  }
}

RequestResult ACLRetriever::handleACLResponse(
    const std::pair<std::shared_ptr<zrb::io::ACLJSONResponse>,
                    quarn::service::SignedJSONVerificationResult>& parsed) {
  try {
    const auto& document = parsed.first;
    if (!document->isSuccessful()) {
      const std::string message = document->getMessage();
      Logger::logFormattedMessage(Logger::kInfo,
                                  "received not successful ACL response with message: %s",
                                  message.c_str());
      // An unsuccessful document still counts as an answer: its time is recorded, so run waits a
      // full interval before asking again, and the current ACL stays.
      setLastUpdateTime();
      return RequestResult(false, "received not successful ACL response with message: " + message);
    }
    const quarn::base::TimeStamp signatureTime = parsed.second.getSignatureTimeStamp();
    const std::shared_ptr<acl::ACL> current = getACL();
    if (current) {
      const auto currentTime = current->getTimestamp();
      // Only a strictly newer current timestamp rejects the answer. A current ACL stamped T
      // accepts an answer signed at T or later and ignores one signed before T; an ACL without a
      // timestamp accepts any. A rejected answer's time is not recorded.
      if (currentTime && *currentTime > signatureTime) {
        const std::string text = signatureTime.toString();
        Logger::logFormattedMessage(Logger::kWarning,
                                    "Ignoring out-of-order ACL response, timestamp: %s",
                                    text.c_str());
        return RequestResult(false, "Ignoring out-of-order ACL response, timestamp: " + text);
      }
    }
    std::shared_ptr<acl::ACL> acl;
    {
      const std::lock_guard<std::mutex> lock(updateMutex);
      acl = std::make_shared<acl::ACL>(document->getACLAccessMap(), signatureTime);
      Logger::logFormattedMessage(Logger::kInfo, "Retrieved new ACL object, timestamp: %s",
                                  signatureTime.toString().c_str());
      updateACL(acl);
    }
    // Saved after the update mutex is released. If this or setLastUpdateTime throws, the new ACL
    // is already current and the listeners have been notified, yet the result reports failure.
    acl::trySaveCachedACL(configuration.getServerContext(), acl);
    setLastUpdateTime();
    return RequestResult();
  } catch (const std::exception& e) {
    Logger::logFormattedMessage(Logger::kError, "exception handling ACL response: %s", e.what());
    return RequestResult(false, std::string("exception handling ACL response: ") + e.what());
  }
}

void ACLRetriever::updateACL(const std::shared_ptr<acl::ACL>& acl) {
  {
    // The exclusive lock covers the swap only and is released before the listeners run, so a
    // listener can call getACL without waiting on a lock its own thread holds.
    const std::unique_lock<std::shared_mutex> lock(aclLock);
    currentACL = acl;
  }
  notifyListeners([&acl](acl::IACLUpdateListener& listener) {
    try {
      // The exception is caught here and logged as a warning, before the catch in notifyListeners
      // would log it as an error.
      listener.onACLUpdate(acl);
    } catch (const std::exception& e) {
      Logger::logFormattedMessage(Logger::kWarning, "Exception caught during updating of ACL: %s",
                                  e.what());
    }
  });
}

void ACLRetriever::notifyListeners(const std::function<void(acl::IACLUpdateListener&)>& call) {
  // The loop runs over a copy taken under listenerMutex, and the calls are made without that
  // mutex, so a listener may add or remove listeners from within its call. Entries whose listener
  // is gone are skipped here, not removed.
  std::vector<std::weak_ptr<acl::IACLUpdateListener>> copy;
  {
    const std::lock_guard<std::mutex> lock(listenerMutex);
    copy = listeners;
  }
  for (const auto& entry : copy) {
    const auto listener = entry.lock();
    if (!listener) continue;
    try {
      call(*listener);
    } catch (const std::exception& e) {
      Logger::logFormattedMessage(Logger::kError, "Listener threw an exception: %s", e.what());
    }
  }
}

void ACLRetriever::addListener(const std::shared_ptr<acl::IACLUpdateListener>& listener) {
  if (!listener) throw exception::IllegalArgumentException("Given listener cannot be null");
  const std::lock_guard<std::mutex> lock(listenerMutex);
  // Entries are weak, so the list does not keep a listener alive. A listener added twice is
  // notified twice, until removeListener drops every matching entry.
  listeners.push_back(listener);
}

void ACLRetriever::removeListener(const std::shared_ptr<acl::IACLUpdateListener>& listener) {
  const std::lock_guard<std::mutex> lock(listenerMutex);
  std::erase_if(listeners, [&listener](const std::weak_ptr<acl::IACLUpdateListener>& entry) {
    const auto locked = entry.lock();
    if (!locked) {
      Logger::logFormattedMessage(Logger::kWarning,
                                  "Error locking listener pointer. Has the listener been freed?");
      // An expired entry found during the search is dropped as well, with its own warning.
      return true;
    }
    return locked == listener;
  });
}

std::shared_ptr<acl::ACL> ACLRetriever::getACL() const {
  const std::shared_lock<std::shared_mutex> lock(aclLock);
  // A copy of the pointer is returned, so a caller keeps its ACL alive after a later update
  // replaces it.
  return currentACL;
}

void ACLRetriever::setLastUpdateTime() {
  const auto now = quarn::base::TimeUtil::getCurrentUTCTime(1);
  const std::unique_lock<std::shared_mutex> lock(aclLock);
  lastAnswerTime = now;
}

std::int64_t ACLRetriever::getSecondsSinceLastUpdate() const {
  const auto now = quarn::base::TimeUtil::getCurrentUTCTime(1);
  const std::shared_lock<std::shared_mutex> lock(aclLock);
  const std::int64_t elapsed = now - lastAnswerTime;
  // The difference is divided by 1000 to give whole seconds, for example 4500 becomes 4. A
  // negative difference counts as 0, so run then waits the full interval.
  return elapsed < 0 ? 0 : elapsed / 1000;
}

}  // namespace zrb::core
