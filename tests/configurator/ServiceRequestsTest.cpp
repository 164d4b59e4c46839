// The request routines refuse to run without their contexts or factory, in a fixed order, before
// anything is sent; and give a service the whole wait, also while the connection is being made.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "configurator/ServiceRequests.h"
#include "quarn/core/KeyFactory.h"
#include "quarn/core/PasswordPolicy.h"
#include "quarn/io/net/IOContextFactory.h"
#include "quarn/io/proto/HTTPFactory.h"
#include "quarn/secureio/SecurityContextFactory.h"
#include "quarn/secureio/http/HTTPClientTaskManager.h"
#include "shared/exception/IllegalArgumentException.h"
#include "shared/io/KVRHTTPClientDelegate.h"
#include "support/UnansweringListener.h"

namespace zrb::configurator {
namespace {

// Each case must throw IllegalArgumentException with exactly its message; the security context is
// null in every case and appears in no message, so the checks shown here are the IO context, then
// the HTTP context, then the factory.
TEST(ServiceRequests, MissingArgumentsAreRefusedInOrder) {
  const auto keys = quarn::core::KeyFactory::generateKeyPair(quarn::core::KeyFactory::kECP256);
  // Every case throws before sending, so this address and its port 1 are never contacted; the URL
  // only has to parse.
  const auto url = quarn::io::proto::HTTPFactory::parseURL("https://127.0.0.2:1/");
  // The one key pair serves as both the own keys and the peer's public key; these factories only
  // need to exist so that one argument at a time can be left out.
  const auto jrv = std::make_shared<io::vyt::JRVHTTPFactory>(url, keys, keys->getPublicKey());
  const auto kvr =
      std::make_shared<io::vyt::KVRConfigHTTPFactoryVYT>(url, keys, keys->getPublicKey());
  const auto io = quarn::io::IOContextFactory::createIOContext(1, 4);
  const auto http = quarn::secureio::HTTPClientTaskManager::createHTTPClientContext(1);
  const auto delegate = std::make_shared<core::KVRHTTPClientDelegate>("", "");
  // The generic lambdas let each case pass nullptr or a typed empty shared_ptr for any of the
  // three arguments.
  const auto pairing = [&](auto ioContext, auto httpContext, auto factory) {
    sendPairingRequest(nullptr, ioContext, httpContext, factory, "KEY", keys->getPublicKey(),
                       delegate);
  };
  const auto config = [&](auto ioContext, auto httpContext, auto factory) {
    sendConfigRequest(nullptr, ioContext, httpContext, factory, delegate);
  };
  struct Case {
    std::function<void()> action;
    const char* message;
  };
  // The all-null first case still gets the IO message, which shows the IO context is checked
  // before the other two; each later case leaves out just one argument.
  const std::vector<Case> cases = {
      {[&] { pairing(nullptr, nullptr, nullptr); },
       "Cannot send pairing request as IO context was not specified"},
      {[&] { pairing(nullptr, http, jrv); },
       "Cannot send pairing request as IO context was not specified"},
      {[&] { pairing(io, nullptr, jrv); },
       "Cannot send pairing request as HTTP context was not specified"},
      {[&] { pairing(io, http, std::shared_ptr<io::vyt::JRVHTTPFactory>()); },
       "Cannot send pairing request as JRV factory was not specified"},
      {[&] { config(nullptr, http, kvr); },
       "Cannot send config request as IO context was not specified"},
      {[&] { config(io, nullptr, kvr); },
       "Cannot send config request as HTTP context was not specified"},
      {[&] { config(io, http, std::shared_ptr<io::vyt::KVRConfigHTTPFactoryVYT>()); },
       "Cannot send config request as KVR factory was not specified"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    try {
      c.action();
      // Reached only if the action returned; any other exception type escapes the catch and fails
      // the test.
      ADD_FAILURE() << "nothing raised";
    } catch (const exception::IllegalArgumentException& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

// Starts each task on a real client context, then returns only once the task's connection is
// being made: the caller's wait begins after the connect's own limit was set.
class ConnectFirstContext final : public quarn::secureio::IHTTPClientContext {
 public:
  explicit ConnectFirstContext(const zrb::testing::UnansweringListener& listener)
      : listener_(listener) {}
  // Counts the connects under way before delegating, then polls every 5 ms until the count rises,
  // so the caller's timed wait starts only once the connection is being made.
  void startTask(const std::shared_ptr<quarn::secureio::IHTTPClientTask>& task) override {
    const std::size_t before = listener_.connectsUnderWay();
    real_->startTask(task);
    // The 30-second guard keeps a task that never connects from hanging the test; the expectation
    // below then reports it.
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (listener_.connectsUnderWay() == before && std::chrono::steady_clock::now() < guard) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_GT(listener_.connectsUnderWay(), before) << "the connection was never attempted";
  }

 private:
  // Held by reference: the listener must outlive this context.
  const zrb::testing::UnansweringListener& listener_;
  // Each instance makes its own one-thread client context, to which every task is delegated.
  const std::shared_ptr<quarn::secureio::IHTTPClientContext> real_ =
      quarn::secureio::HTTPClientTaskManager::createHTTPClientContext(1);
};

// A pairing service whose connection is never made: the connect may take the whole wait, not
// only the client's shorter default. (Takes that minute.)
TEST(ServiceRequests, AConnectionThatIsNeverMadeGetsTheWholeWait) {
  const zrb::testing::UnansweringListener listener("127.0.0.2");
  const auto keys = quarn::core::KeyFactory::generateKeyPair(quarn::core::KeyFactory::kECP256);
  const auto jrv = std::make_shared<io::vyt::JRVHTTPFactory>(
      quarn::io::proto::HTTPFactory::parseURL(listener.httpsUrl("/service/corvath/v1/pairing")), keys, keys->getPublicKey());
  const auto io = quarn::io::IOContextFactory::createIOContext(1, 4);
  const auto http = std::make_shared<ConnectFirstContext>(listener);
  const auto delegate = std::make_shared<core::KVRHTTPClientDelegate>("", "");

  // Unlike the first test, a real opened security context is passed, so the request gets past the
  // argument checks and actually tries to connect.
  const quarn::base::SecureBytes password{'p', 'w'};
  const auto context = quarn::secureio::SecurityContextFactory::createVolatileSecurityContext(
      password, quarn::core::PasswordPolicy(0));
  ASSERT_TRUE(context->open(password));

  const auto started = std::chrono::steady_clock::now();
  const auto response =
      sendPairingRequest(context, io, http, jrv, "KEY", keys->getPublicKey(), delegate);
  // A null response means the wait ended without a pairing answer.
  EXPECT_EQ(response, nullptr);
  // The elapsed time must reach kResponseWaitMs: the connect was given the whole wait instead of
  // failing earlier on a shorter connect limit.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(kResponseWaitMs));
}

}  // namespace
}  // namespace zrb::configurator
