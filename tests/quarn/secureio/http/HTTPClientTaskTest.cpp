// HTTPS client tasks against Python's http.server wrapped in ssl, on 127.0.0.2, with
// certificates made at test start by openssl.

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "HttpTestSupport.h"
#include "quarn/exception/Exceptions.h"
#include "quarn/io/net/SocketOptions.h"
#include "quarn/io/proto/HTTPFactory.h"
#include "quarn/secureio/TLSConfigurationManager.h"
#include "quarn/secureio/http/HTTPClientTask.h"
#include "quarn/secureio/http/HTTPClientTaskManager.h"

namespace quarn::secureio::testing {
namespace {

using io::proto::HTTPFactory;
using io::proto::HTTPHeader;
using io::proto::HTTPMethod;

// Generous limit for tasks expected to finish; it only bounds a failing test and sets no timing.
constexpr std::uint32_t kWaitMs = 30000;

class HTTPClientTaskTest : public ::testing::Test {
 protected:
  // port stays 0 when the server never reported READY, so the ASSERT stops the test before any URL
  // is built. context_ trusts the server's own certificate as its root; the stranger's certificate
  // serves as a root that did not issue the server's.
  void SetUp() override {
    server_ = makeIdentity(dir_, "server", "prime256v1", "IP:127.0.0.2");
    stranger_ = makeIdentity(dir_, "stranger", "prime256v1", "IP:127.0.0.2");
    https_ = std::make_unique<PythonHttpsServer>(server_);
    ASSERT_NE(https_->port(), 0);
    context_ = makeContext({server_.certificate});
    client_ = HTTPClientTaskManager::createHTTPClientContext();
  }

  // Returns the task unstarted, so the caller can still change its options before startTask. A
  // null context falls back to context_.
  std::shared_ptr<IHTTPClientTask> task(const std::string& path,
                                        const std::shared_ptr<IHTTPClientDelegate>& delegate,
                                        const std::string& body = "",
                                        std::shared_ptr<core::ISecurityContext> context = nullptr) {
    auto request =
        HTTPFactory::createRequest(HTTPMethod::kPost, HTTPFactory::parseURL(https_->url(path)));
    request->addHeader(HTTPHeader("Content-Type", "application/json"));
    request->setBody(base::BytesView::fromString(body));
    return HTTPClientTaskManager::createAsyncHTTPClientTask(context ? context : context_, nullptr,
                                                            request, delegate);
  }

  TempDir dir_;
  Identity server_;
  Identity stranger_;
  std::unique_ptr<PythonHttpsServer> https_;
  std::shared_ptr<core::ISecurityContext> context_;
  std::shared_ptr<IHTTPClientContext> client_;
};

TEST_F(HTTPClientTaskTest, PostWithBodyGetsTheAnswer) {
  // "/continue" sends an interim 100 first: only the final answer counts.
  for (const char* path : {"/echo", "/continue"}) {
    SCOPED_TRACE(path);
    auto delegate = std::make_shared<RecordingDelegate>();
    const std::string body = R"({"aclRequest":{"version":2}})";
    // The echo path sends the body back, so comparing it shows the request body went out whole.
    auto running = task(path, delegate, body);
    client_->startTask(running);
    const auto response = running->waitForResponse(kWaitMs);
    // The abort messages are printed on failure to show why no response came.
    ASSERT_NE(response, nullptr) << ::testing::PrintToString(delegate->abortErrors());
    EXPECT_EQ(response->getStatusCode(), 200);
    EXPECT_EQ(response->getHeader("content-type")->getFirstValue(), "application/json");
    EXPECT_EQ(bodyText(response->getBody()), body);
    EXPECT_TRUE(delegate->abortErrors().empty());
  }
}

TEST_F(HTTPClientTaskTest, ResponsesInManySmallPiecesArriveWholeAndInOrder) {
  struct Case {
    const char* path;
  };
  // Each path carries the body size; for the piece paths a second number follows.
  const Case cases[] = {{"/pieces/100000/7"}, {"/chunked/100000/13"}, {"/pieces/1/1"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto delegate = std::make_shared<RecordingDelegate>();
    auto running = task(c.path, delegate);
    client_->startTask(running);
    const auto response = running->waitForResponse(kWaitMs);
    ASSERT_NE(response, nullptr) << ::testing::PrintToString(delegate->abortErrors());
    // For "/pieces/100000/7", find('/', 1) returns 7 and substr(8) is "100000/7"; stoul stops at
    // the slash, giving 100000.
    const std::string expected =
        patternText(std::stoul(std::string(c.path).substr(std::string(c.path).find('/', 1) + 1)));
    EXPECT_EQ(bodyText(response->getBody()), expected);
    // Only at least one piece is required; the exact count is not pinned.
    EXPECT_GE(delegate->bodyPieces(), 1u);
  }
}

TEST_F(HTTPClientTaskTest, StatusAndServerChallengeReachTheCaller) {
  auto delegate = std::make_shared<RecordingDelegate>();
  auto notFound = task("/status/404", delegate);
  client_->startTask(notFound);
  auto response = notFound->waitForResponse(kWaitMs);
  ASSERT_NE(response, nullptr);
  // A 404 reaches the caller as a normal response, not as an abort.
  EXPECT_EQ(response->getStatusCode(), 404);

  // A canceled server challenge delivers the 401 as it is.
  auto challenged = task("/auth", delegate);
  client_->startTask(challenged);
  response = challenged->waitForResponse(kWaitMs);
  ASSERT_NE(response, nullptr);
  EXPECT_EQ(response->getStatusCode(), 401);
  // RecordingDelegate counts the challenge and cancels it.
  EXPECT_EQ(delegate->serverChallenges(), 1u);
}

TEST_F(HTTPClientTaskTest, TrustComesFromTheSecurityContextsRoots) {
  struct Case {
    const char* name;
    bool trustServer;
  };
  for (const Case c : {Case{"server's root", true}, Case{"another root only", false}}) {
    SCOPED_TRACE(c.name);
    auto delegate = std::make_shared<RecordingDelegate>();
    // The unknown root must fail the connection during the TLS handshake, reported as exactly one
    // abort.
    auto context = makeContext({c.trustServer ? server_.certificate : stranger_.certificate});
    auto running = task("/echo", delegate, "{}", context);
    client_->startTask(running);
    const auto response = running->waitForResponse(kWaitMs);
    if (c.trustServer) {
      EXPECT_NE(response, nullptr);
    } else {
      EXPECT_EQ(response, nullptr);
      ASSERT_EQ(delegate->abortErrors().size(), 1u);
      EXPECT_NE(delegate->abortErrors()[0].find("TLS handshake"), std::string::npos)
          << delegate->abortErrors()[0];
    }
  }
}

TEST_F(HTTPClientTaskTest, SilentServerEndsTheWaitAtItsLimit) {
  auto delegate = std::make_shared<RecordingDelegate>();
  auto running = task("/silent", delegate);
  client_->startTask(running);
  // The wait's own limit is what ends the task, and the abort message names it in ms.
  EXPECT_EQ(running->waitForResponse(300), nullptr);
  ASSERT_EQ(delegate->abortErrors().size(), 1u);
  EXPECT_EQ(delegate->abortErrors()[0], "no complete response within 300 ms");
  // The task is over: a second wait does not wait.
  EXPECT_EQ(running->waitForResponse(kWaitMs), nullptr);
}

TEST_F(HTTPClientTaskTest, ALongerWaitOutlastsTheDefaultLimitButNotAnExplicitOne) {
  struct Case {
    const char* name;
    std::uint32_t explicitReadLimitMs;  // 0: the socket options set none
    bool endedByTheWait;
  };
  // The task's own default stands in for its 30 s, the caller's wait for a minute.
  constexpr std::uint32_t kDefaultMs = 2000;
  constexpr std::uint32_t kCallerWaitMs = 5000;
  for (const Case c : {Case{"default limit", 0, true}, Case{"explicit limit", 1000, false}}) {
    SCOPED_TRACE(c.name);
    auto delegate = std::make_shared<RecordingDelegate>();
    auto running = task("/silent", delegate);
    // setDefaultTimeout lives on the concrete HTTPClientTask, so the task is cast to reach it.
    std::dynamic_pointer_cast<http::HTTPClientTask>(running)->setDefaultTimeout(kDefaultMs);
    if (c.explicitReadLimitMs != 0) {
      running->setSocketOptions(io::SocketOptions::withReadWriteTimeoutInMillis(
          c.explicitReadLimitMs, c.explicitReadLimitMs));
    }
    client_->startTask(running);
    // With the default limit of 2000 ms, the 5000 ms wait still decides and the message names
    // 5000. With an explicit 1000 ms read limit, the socket times out first and the message
    // contains "timed out".
    EXPECT_EQ(running->waitForResponse(kCallerWaitMs), nullptr);
    const auto errors = delegate->abortErrors();
    ASSERT_EQ(errors.size(), 1u);
    if (c.endedByTheWait) {
      EXPECT_EQ(errors[0], "no complete response within 5000 ms");
    } else {
      EXPECT_NE(errors[0].find("timed out"), std::string::npos) << errors[0];
    }
  }
}

TEST_F(HTTPClientTaskTest, PresentsTheTokenBoundToTheHostWithoutItBeingStored) {
  const Identity client = makeIdentity(dir_, "client");
  // The server demands a client certificate issued by the client identity's certificate.
  PythonHttpsServer demanding(server_, kServerAddress, client.certificatePath);
  ASSERT_NE(demanding.port(), 0);
  struct Case {
    const char* name;
    bool bound;
  };
  for (const Case c : {Case{"token bound to the host", true}, Case{"no token", false}}) {
    SCOPED_TRACE(c.name);
    const auto context = makeContext({server_.certificate});
    // Binds the client token only to kServerAddress; without it the demanding server refuses the
    // handshake.
    if (c.bound) TLSConfigurationManager::setTokenForHost(context, client.token, kServerAddress);
    auto request = HTTPFactory::createRequest(HTTPMethod::kPost,
                                              HTTPFactory::parseURL(demanding.url("/echo")));
    request->addHeader(HTTPHeader("Content-Type", "application/json"));
    request->setBody(base::BytesView::fromString("{}"));
    auto delegate = std::make_shared<RecordingDelegate>();
    auto running =
        HTTPClientTaskManager::createAsyncHTTPClientTask(context, nullptr, request, delegate);
    client_->startTask(running);
    const auto response = running->waitForResponse(kWaitMs);
    if (c.bound) {
      ASSERT_NE(response, nullptr) << ::testing::PrintToString(delegate->abortErrors());
      EXPECT_EQ(response->getStatusCode(), 200);
    } else {
      EXPECT_EQ(response, nullptr);
    }
    // In both cases the token store stays empty, so binding a token for a host does not import it.
    EXPECT_TRUE(context->getTokenStore()->getTokenFingerprints().empty());
  }
}

// Tells when the request has gone out, so that the abort comes while the server keeps silent.
class SentSignal : public RecordingDelegate {
 public:
  // Makes the future ready once the request has gone out.
  void requestSent(const RequestPtr&) override { sent_.set_value(); }
  // A promise hands out its future only once, so sent() must be called a single time, here before
  // the task starts.
  std::future<void> sent() { return sent_.get_future(); }

 private:
  std::promise<void> sent_;
};

TEST_F(HTTPClientTaskTest, AbortEndsTheWaitAtOnce) {
  auto delegate = std::make_shared<SentSignal>();
  auto sent = delegate->sent();
  auto running = task("/silent", delegate);
  client_->startTask(running);
  // Waits up to 30 s for the request to go out, then aborts; an ASSERT failing inside the lambda
  // returns only from the lambda.
  std::thread aborter([&] {
    ASSERT_EQ(sent.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    running->abort();
  });
  // The long limit never runs out: only the abort can end this wait.
  EXPECT_EQ(running->waitForResponse(600000), nullptr);
  // Joined before reading the errors, so the abort has surely been reported.
  aborter.join();
  ASSERT_EQ(delegate->abortErrors().size(), 1u);
  EXPECT_EQ(delegate->abortErrors()[0], "the request was aborted");
  running->abort();  // no second report
  EXPECT_EQ(delegate->abortErrors().size(), 1u);
}

TEST_F(HTTPClientTaskTest, ResponseBodyOverTheCapAbortsTheTask) {
  struct Case {
    std::size_t size;
    bool accepted;
  };
  // 4 * 1024 * 1024 = 4194304 bytes; a body of exactly that size passes and one byte more aborts.
  constexpr std::size_t kCap = 4 * 1024 * 1024;
  for (const Case c : {Case{kCap, true}, Case{kCap + 1, false}}) {
    SCOPED_TRACE(c.size);
    auto delegate = std::make_shared<RecordingDelegate>();
    auto running = task("/big/" + std::to_string(c.size), delegate);
    client_->startTask(running);
    const auto response = running->waitForResponse(kWaitMs);
    if (c.accepted) {
      ASSERT_NE(response, nullptr);
      EXPECT_EQ(response->getBody().size(), c.size);
    } else {
      EXPECT_EQ(response, nullptr);
      ASSERT_EQ(delegate->abortErrors().size(), 1u);
      // The abort message names the cap in bytes.
      EXPECT_NE(delegate->abortErrors()[0].find("larger than 4194304 bytes"), std::string::npos)
          << delegate->abortErrors()[0];
    }
  }
}

TEST_F(HTTPClientTaskTest, RefusedConnectionAndMisuseFailCleanly) {
  auto delegate = std::make_shared<RecordingDelegate>();
  // Nothing listens on port 1 of 127.0.0.2.
  auto request =
      HTTPFactory::createRequest(HTTPMethod::kPost, HTTPFactory::parseURL("https://127.0.0.2:1/x"));
  auto refused =
      HTTPClientTaskManager::createAsyncHTTPClientTask(context_, nullptr, request, delegate);
  client_->startTask(refused);
  EXPECT_EQ(refused->waitForResponse(kWaitMs), nullptr);
  ASSERT_EQ(delegate->abortErrors().size(), 1u);
  EXPECT_NE(delegate->abortErrors()[0].find("cannot connect to 127.0.0.2:1"), std::string::npos);

  // The task has already ended, so starting it again or changing its options throws
  // IllegalStateException.
  EXPECT_THROW(client_->startTask(refused), quarn::exception::IllegalStateException);
  EXPECT_THROW(refused->setTaskOptions(HTTPClientTaskOptions()),
               quarn::exception::IllegalStateException);
  // A null security context is refused when the task is created, before anything runs.
  EXPECT_THROW(
      HTTPClientTaskManager::createAsyncHTTPClientTask(nullptr, nullptr, request, delegate),
      quarn::exception::IllegalArgumentException);
}

TEST_F(HTTPClientTaskTest, IdleConnectionsAreReusedAndAStaleOneIsReplaced) {
  struct Case {
    const char* name;
    const char* path;
    bool reuse;
    std::size_t connections;  // for three requests in a row
  };
  const Case cases[] = {
      {"kept alive", "/echo", true, 1},
      {"reuse turned off", "/echo", false, 3},
      // The server closes after each answer without saying so: every reuse meets a closed
      // connection and the request goes again on a new one.
      {"closed by the server", "/closing", true, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new client context per case, so pooled connections never carry across cases.
    auto client = HTTPClientTaskManager::createHTTPClientContext();
    auto delegate = std::make_shared<RecordingDelegate>();
    for (int i = 0; i < 3; ++i) {
      const std::string body = "{\"n\":" + std::to_string(i) + "}";
      auto running = task(c.path, delegate, body);
      // Set before startTask; the reuse setting applies per task.
      running->setTaskOptions(HTTPClientTaskOptions().setReuseConnection(c.reuse));
      client->startTask(running);
      const auto response = running->waitForResponse(kWaitMs);
      ASSERT_NE(response, nullptr) << ::testing::PrintToString(delegate->abortErrors());
      EXPECT_EQ(bodyText(response->getBody()), body);
    }
    // Counted through the delegate's connected callback, so "kept alive" makes one connection for
    // three requests.
    EXPECT_EQ(delegate->connections(), c.connections);
    // Another security context never gets this one's connections.
    auto other = task("/echo", delegate, "{}", makeContext({server_.certificate}));
    client->startTask(other);
    ASSERT_NE(other->waitForResponse(kWaitMs), nullptr);
    // The other context's task opens exactly one new connection.
    EXPECT_EQ(delegate->connections(), c.connections + 1);
  }
}

// A delegate that fails while taking the body (say, out of memory).
class ThrowingDelegate : public RecordingDelegate {
 public:
  // Throws on every body piece, so the first piece ends the task.
  void bodyDataReceived(const ResponsePtr&, base::BytesView) override {
    throw std::runtime_error("no room for the body");
  }
};

TEST_F(HTTPClientTaskTest, DelegateFailureEndsTheTaskInsteadOfLeavingItWaiting) {
  auto delegate = std::make_shared<ThrowingDelegate>();
  auto running = task("/echo", delegate, "{}");
  client_->startTask(running);
  // Only the failure can end this wait early; without it the test would run into its limit.
  EXPECT_EQ(running->waitForResponse(600000), nullptr);
  // The task wraps the thrown text in its own abort message, and it is reported exactly once.
  EXPECT_EQ(delegate->abortErrors(),
            std::vector<std::string>{"unexpected failure: no room for the body"});
}

TEST_F(HTTPClientTaskTest, DestroyingTheClientContextAbortsItsTasks) {
  auto delegate = std::make_shared<RecordingDelegate>();
  auto running = task("/silent", delegate);
  client_->startTask(running);
  // Drops the client context while the task waits on a silent server; the wait must end with one
  // abort well before kWaitMs runs out.
  client_.reset();
  EXPECT_EQ(running->waitForResponse(kWaitMs), nullptr);
  EXPECT_EQ(delegate->abortErrors().size(), 1u);
}

}  // namespace
}  // namespace quarn::secureio::testing
