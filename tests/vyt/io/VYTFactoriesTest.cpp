// The two factories of the configurator: where their requests go and what they refuse to be
// made from. Their signatures and answer checks are proven against the fake services in the
// configurator's tests.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "quarn/core/KeyFactory.h"
#include "quarn/io/proto/HTTPFactory.h"
#include "shared/exception/IllegalArgumentException.h"
#include "shared/io/Version.h"
#include "vyt/io/JRVHTTPFactory.h"
#include "vyt/io/KVRConfigHTTPFactoryVYT.h"

namespace zrb::io::vyt {
namespace {

using quarn::core::KeyFactory;
using quarn::io::proto::HTTPFactory;

// Each test gets fresh P-256 key pairs: token as the signing key pair, and peer's public key as
// the verification key.
class VYTFactoriesTest : public ::testing::Test {
 protected:
  std::shared_ptr<quarn::core::IKeyPair> token = KeyFactory::generateKeyPair(KeyFactory::kECP256);
  std::shared_ptr<quarn::core::IKeyPair> peer = KeyFactory::generateKeyPair(KeyFactory::kECP256);
};

// Returns the IllegalArgumentException message, or "<nothing raised>" when the action completes.
// Other exception types leave this helper.
std::string illegalArgument(const std::function<void()>& action) {
  try {
    action();
  } catch (const exception::IllegalArgumentException& e) {
    return e.what();
  }
  return "<nothing raised>";
}

TEST_F(VYTFactoriesTest, RequestsGoToTheirUrls) {
  struct Case {
    const char* portal;
    const char* config;
  };
  const Case cases[] = {
      {"https://kvr.test", "https://kvr.test/service/corvath/v1/config"},
      {"https://kvr.test/", "https://kvr.test/service/corvath/v1/config"},
      {"https://kvr.test:8443/tenant/", "https://kvr.test:8443/tenant/service/corvath/v1/config"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.portal);
    const KVRConfigHTTPFactoryVYT factory(HTTPFactory::parseURL(c.portal), token,
                                          peer->getPublicKey());
    EXPECT_EQ(factory.getPortalUrl()->toString(), c.portal);
    EXPECT_EQ(factory.getConfigUrl()->toString(), c.config);
    const auto request = factory.createConfigRequest(std::make_shared<ConfigJSONRequestVYT>());
    EXPECT_EQ(request->getURL()->toString(), c.config);
    // Each config request carries the X-ZRB-Version header set to getVersionString().
    EXPECT_EQ(request->getHeader("X-ZRB-Version")->getFirstValue(), getVersionString());
  }
  // The pairing URL is used exactly as configured.
  const std::string pairingUrl = "https://jrv.test:9443/pair/here";
  const JRVHTTPFactory factory(HTTPFactory::parseURL(pairingUrl), token, peer->getPublicKey());
  const auto request = factory.createPairingRequest(std::make_shared<PairingJSONRequestVYT>());
  EXPECT_EQ(request->getURL()->toString(), pairingUrl);
}

// Each case passes one null argument and expects the message naming it. The two-argument
// JRVHTTPFactory form reports the missing verification key.
TEST_F(VYTFactoriesTest, ConstructionAndRequestFailuresNameWhatIsMissing) {
  const auto url = HTTPFactory::parseURL("https://service.test/");
  const auto key = peer->getPublicKey();
  struct Case {
    const char* name;
    std::function<void()> action;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"no pairing environment", [&] { JRVHTTPFactory(token, nullptr); },
       "Verification public key cannot be null"},
      {"no pairing URL", [&] { JRVHTTPFactory(nullptr, token, key); }, "JRV pairing url is null"},
      {"no signing key", [&] { JRVHTTPFactory(url, nullptr, key); },
       "Signing key pair cannot be null"},
      {"no portal URL", [&] { KVRConfigHTTPFactoryVYT(nullptr, token, key); },
       "URL cannot be null"},
      {"no portal key", [&] { KVRConfigHTTPFactoryVYT(url, token, nullptr); },
       "Verification public key cannot be null"},
      {"no pairing document",
       [&] { JRVHTTPFactory(url, token, key).createPairingRequest(nullptr); },
       "Cannot create HTTP request when json request is null"},
      {"no pairing response",
       [&] { JRVHTTPFactory(url, token, key).parsePairingResponse(nullptr, {}); },
       "Cannot parse HTTP response when it is null"},
  };
  // SCOPED_TRACE labels each case, since the lambdas alone would not show which one failed.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(illegalArgument(c.action), c.message);
  }
}

}  // namespace
}  // namespace zrb::io::vyt
