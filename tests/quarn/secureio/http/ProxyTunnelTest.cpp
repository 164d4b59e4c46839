// HTTPS client tasks through a real HTTP CONNECT proxy with Basic authentication: Debian's
// tinyproxy, started on 127.0.0.3 with a configuration written here. Skipped only when the
// tinyproxy binary is missing (scripts/bootstrap.sh installs it).

#include <gtest/gtest.h>

#include <mutex>
#include <optional>

#include "ProxiedHttpsSite.h"
#include "quarn/logging/ILogSink.h"
#include "quarn/logging/LogRegistry.h"
#include "quarn/secureio/ProxyConfigurationManager.h"
#include "support/RequiredPeer.h"

namespace quarn::secureio::testing {
namespace {

// Local aliases for the proxy credentials of Tinyproxy.h. TearDown checks every captured log line
// against kPassword, so any path that logs the credential fails the test.
constexpr const char* kUser = kProxyUser;
constexpr const char* kPassword = kProxyPassword;

// Keeps every log line written while it is registered.
class LogCapture : public logging::ILogSink {
 public:
  const std::string& getName() const override { return name_; }
  // Log sinks may be called from several threads at once, so the lock guards lines_ against
  // concurrent appends and against the copy made in lines().
  void write(int, std::string_view, std::string_view line) override {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.emplace_back(line);
  }
  // Returns a copy taken under the lock, so TearDown can iterate it while other threads may still
  // be logging.
  std::vector<std::string> lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }

 private:
  const std::string name_ = "proxy-test-capture";
  // mutable so the const lines() can still take the lock.
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

class ProxyTunnelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Checked before the site is built, because the site's constructor starts the server and the
    // proxy, which cannot work without tinyproxy.
    ZRB_REQUIRE_PEER(tinyproxyInstalled(), "tinyproxy");
    site_.emplace();
    // Registered only after the site exists, so lines logged while the server and proxy start are
    // not captured.
    capture_ = std::make_shared<LogCapture>();
    logging::LogRegistry::registerLogSink(capture_);
  }

  void TearDown() override {
    // capture_ stays null when SetUp stopped at the peer check, so a skipped test has nothing to
    // unregister or scan.
    if (capture_ == nullptr) return;
    logging::LogRegistry::unregisterLogSink(capture_->getName());
    // Unregistering first stops new lines from arriving. Each line captured during the test,
    // including lines from failing-credential cases, must then lack the proxy password.
    for (const auto& line : capture_->lines()) {
      EXPECT_EQ(line.find(kPassword), std::string::npos) << line;
    }
  }

  std::shared_ptr<ProxyConfig> proxyConfig(std::vector<std::string> exceptions = {},
                                           std::uint16_t port = 0) const {
    return site_->proxyConfig(std::move(exceptions), port);
  }
  std::shared_ptr<io::proto::IHTTPResponse> post(
      const std::shared_ptr<IHTTPClientDelegate>& delegate,
      const std::shared_ptr<ProxyConfig>& proxy) {
    return site_->post(delegate, proxy);
  }

  // optional so the site is built only after the peer check. It is destroyed with the fixture,
  // which stops the server and the proxy.
  std::optional<ProxiedHttpsSite> site_;
  std::shared_ptr<LogCapture> capture_;
};

// The delegate holds credentials from the start, yet exactly one Basic challenge from
// kProxyAddress must be recorded. So the first CONNECT went without credentials, and they were
// sent only in answer to the challenge.
TEST_F(ProxyTunnelTest, CredentialsGoOutOnlyAfterTheChallenge) {
  auto delegate = std::make_shared<RecordingDelegate>(kUser, kPassword);
  const auto response = post(delegate, proxyConfig());
  ASSERT_NE(response, nullptr) << ::testing::PrintToString(delegate->abortErrors());
  EXPECT_EQ(bodyText(response->getBody()), "{\"through\":\"proxy\"}");
  // The first tunnel request carried no credentials: the proxy challenged it, once.
  const auto challenges = delegate->proxyChallenges();
  // A second challenge would mean the answered credentials were refused.
  ASSERT_EQ(challenges.size(), 1u);
  EXPECT_TRUE(challenges[0].isProxy());
  EXPECT_EQ(challenges[0].getScheme(), "Basic");
  EXPECT_EQ(challenges[0].getHost(), kProxyAddress);
  EXPECT_EQ(delegate->tunnels(), 1u);
}

TEST_F(ProxyTunnelTest, ProxyOfTheSecurityContextIsUsedWhenTheTaskHasNone) {
  // post passes a null task proxy, so the only configuration comes from the security context. One
  // tunnel shows that configuration was used.
  ProxyConfigurationManager::setProxyConfiguration(site_->context(), proxyConfig());
  auto delegate = std::make_shared<RecordingDelegate>(kUser, kPassword);
  ASSERT_NE(post(delegate, nullptr), nullptr);
  EXPECT_EQ(delegate->tunnels(), 1u);
}

TEST_F(ProxyTunnelTest, WrongOrMissingCredentialsFailCleanly) {
  struct Case {
    const char* name;
    std::string user;
    std::string password;
    const char* error;
  };
  // Each case must abort with exactly one error containing its fragment. A wrong password gives a
  // failed authentication; an empty user name cancels without sending credentials.
  const Case cases[] = {
      {"wrong password", kUser, "not-the-password", "failed"},
      {"empty user name cancels", "", kPassword, "was canceled"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto recording = std::make_shared<RecordingDelegate>(c.user, c.password);
    EXPECT_EQ(post(recording, proxyConfig()), nullptr);
    ASSERT_EQ(recording->abortErrors().size(), 1u);
    EXPECT_NE(recording->abortErrors()[0].find(c.error), std::string::npos)
        << recording->abortErrors()[0];
  }
}

TEST_F(ProxyTunnelTest, ProxyExceptionsGoDirect) {
  // Nothing listens on the proxy port given here: only a direct connection can succeed.
  const std::uint16_t deadPort = freePort(kProxyAddress);
  struct Case {
    const char* name;
    std::vector<std::string> exceptions;
    bool direct;
  };
  // Exceptions match a host by exact name or by regular expression. The third case lists only
  // other hosts, so the task goes to the dead proxy port and must fail.
  const Case cases[] = {
      {"host listed", {"example.org", "127.0.0.2"}, true},
      {"expression matching the host", {R"(127\.0\.0\.\d+)"}, true},
      {"other hosts only", {"127.0.0.20", "portal.example"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto delegate = std::make_shared<RecordingDelegate>(kUser, kPassword);
    const auto response = post(delegate, proxyConfig(c.exceptions, deadPort));
    EXPECT_EQ(response != nullptr, c.direct) << ::testing::PrintToString(delegate->abortErrors());
    // No case may open a tunnel: the direct cases bypass the proxy, and the dead port refuses the
    // connection before any CONNECT is sent.
    EXPECT_EQ(delegate->tunnels(), 0u);
  }
}

}  // namespace
}  // namespace quarn::secureio::testing
