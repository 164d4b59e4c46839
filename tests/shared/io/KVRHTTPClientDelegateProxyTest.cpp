// The programs' delegate against a real proxy: Debian's tinyproxy with Basic authentication on
// 127.0.0.3 in front of the Python HTTPS server. Skipped only when the tinyproxy binary is missing
// (scripts/bootstrap.sh installs it).

#include <gtest/gtest.h>

#include <string>

#include "LogCapture.h"
#include "quarn/secureio/http/ProxiedHttpsSite.h"
#include "shared/io/KVRHTTPClientDelegate.h"
#include "support/RequiredPeer.h"

namespace zrb::core {
namespace {

namespace site = quarn::secureio::testing;

TEST(KVRHTTPClientDelegateProxyTest, RefusedCredentialsEndTheRequestAndNoLineShowsThePassword) {
  ZRB_REQUIRE_PEER(site::tinyproxyInstalled(), "tinyproxy");
  struct Case {
    const char* name;
    std::string user;
    std::string password;
  };
  const Case cases[] = {
      {"wrong password", site::kProxyUser, "not-the-password"},
      {"empty user name cancels", "", site::kProxyPassword},
  };
  site::ProxiedHttpsSite proxied;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::LogCapture capture;
    auto delegate = std::make_shared<KVRHTTPClientDelegate>(c.user, c.password);
    EXPECT_EQ(proxied.post(delegate, proxied.proxyConfig()), nullptr);
    int aborts = 0;
    for (const auto& line : capture.lines()) {
      if (line.text.find("KVR request aborted with error: ") != std::string::npos) ++aborts;
      EXPECT_EQ(line.text.find(c.password), std::string::npos) << line.text;
    }
    EXPECT_EQ(aborts, 1);
  }
}

}  // namespace
}  // namespace zrb::core
