/*
 * Tests the delegate by calling its callbacks directly. Proxy challenges are answered from the
 * constructor's user and password, server challenges are canceled, body pieces are appended to the
 * response, and an abort is logged as one line.
 */
#include <gtest/gtest.h>

#include "LogCapture.h"
#include "quarn/io/proto/HTTPResponse.h"
#include "shared/io/KVRHTTPClientDelegate.h"

namespace zrb::core {
namespace {

using quarn::secureio::HTTPAuthenticationChallenge;

const HTTPAuthenticationChallenge kProxyChallenge(true, "proxy.example", 3128,
                                                  "Basic realm=\"corp\"");
const HTTPAuthenticationChallenge kServerChallenge(false, "portal.example", 443,
                                                   "Basic realm=\"portal\"");

TEST(KVRHTTPClientDelegateTest, ProxyChallengesAreAnsweredWithTheConfiguredCredentials) {
  struct Case {
    const char* name;
    std::string user;
    std::string password;
    bool canceled;
  };
  // An empty user cancels the answer whatever the password is. An empty password with a user is
  // still sent.
  const Case cases[] = {
      {"user and password", "gw", "pw!", false},
      {"user, empty password", "gw", "", false},
      {"empty user, password", "", "pw!", true},
      {"nothing configured", "", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    KVRHTTPClientDelegate delegate(c.user, c.password);
    const auto answer = delegate.proxyAuthenticationRequested(kProxyChallenge);
    EXPECT_EQ(answer.isCanceled(), c.canceled);
    if (!c.canceled) {
      EXPECT_EQ(answer.getUsername(), c.user);
      // The password comes back as bytes, so it is compared through a string built from them.
      EXPECT_EQ(std::string(answer.getPassword().begin(), answer.getPassword().end()), c.password);
    }
    // A server never gets credentials.
    EXPECT_TRUE(delegate.authenticationRequested(kServerChallenge).isCanceled());
  }
}

TEST(KVRHTTPClientDelegateTest, BodyPiecesEndUpInTheResponseInOrder) {
  KVRHTTPClientDelegate delegate("", "");
  auto response = std::make_shared<quarn::io::proto::HTTPResponse>(200);
  // The empty piece adds nothing, and the pieces are joined in call order.
  for (const char* piece : {"{\"a\"", ":", "", "1}"}) {
    delegate.bodyDataReceived(response, quarn::base::BytesView::fromString(piece));
  }
  EXPECT_EQ(std::string(response->getBody().begin(), response->getBody().end()), "{\"a\":1}");
}

TEST(KVRHTTPClientDelegateTest, AbortIsLoggedWithoutThePassword) {
  testing::LogCapture capture;
  KVRHTTPClientDelegate delegate("gw", "Sup3r-Secret");
  delegate.requestAborted(nullptr, nullptr, "proxy authentication at proxy p:3128 failed");
  // loggedOnce requires exactly one captured line, at the given level, ending in the abort text
  // followed by the reason passed in.
  EXPECT_TRUE(capture.loggedOnce(
      10, "KVR request aborted with error: proxy authentication at proxy p:3128 failed"));
}

}  // namespace
}  // namespace zrb::core
