/*
 * Checks the factory that builds requests to the KVR portal and the configuration that carries it.
 * The fixture makes two key pairs: the token pair signs ACL requests and the portal pair supplies
 * only a public key for verification, so a test can tell which key signed a body. The tests trace
 * how the ACL URL is derived, how requests are signed and which headers they carry, and the null
 * checks of both constructors, whose messages name the missing argument and reveal the order in
 * which arguments are checked.
 */
#include <gtest/gtest.h>

#include "gateway/portal/KVRHTTPConfiguration.h"
#include "gateway/portal/KVRHTTPFactory.h"
#include "quarn/core/KeyFactory.h"
#include "quarn/core/PasswordPolicy.h"
#include "quarn/io/net/IOContextFactory.h"
#include "quarn/io/proto/HTTPFactory.h"
#include "quarn/secureio/SecurityContextFactory.h"
#include "quarn/secureio/http/HTTPClientTaskManager.h"
#include "quarn/service/SignedJSONService.h"
#include "shared/exception/IllegalArgumentException.h"
#include "shared/io/Version.h"

namespace zrb::io {
namespace {

using quarn::core::KeyFactory;
using quarn::io::proto::HTTPFactory;

class KVRHTTPFactoryTest : public ::testing::Test {
 protected:
  std::shared_ptr<quarn::core::IKeyPair> token = KeyFactory::generateKeyPair(4);
  std::shared_ptr<quarn::core::IKeyPair> portal = KeyFactory::generateKeyPair(4);

  // Builds a factory for the given portal URL that signs with the token pair and verifies with the
  // portal's public key.
  std::shared_ptr<KVRHTTPFactory> make(const std::string& portalURL) const {
    return std::make_shared<KVRHTTPFactory>(HTTPFactory::parseURL(portalURL), token,
                                            portal->getPublicKey(), getVersionString());
  }
};

TEST_F(KVRHTTPFactoryTest, AclUrlIsThePortalUrlWithOneSlashAndTheAclPath) {
  struct Case {
    const char* portal;
    const char* acl;
  };
  // The ACL URL is the portal URL with its path extended by /service/corvath/v1/acl; a trailing
  // slash on the portal is not doubled, and a port or tenant path is kept.
  const Case cases[] = {
      {"https://kvr.example", "https://kvr.example/service/corvath/v1/acl"},
      {"https://kvr.example/", "https://kvr.example/service/corvath/v1/acl"},
      {"https://kvr.example:8443/tenant", "https://kvr.example:8443/tenant/service/corvath/v1/acl"},
      {"https://kvr.example:8443/tenant/",
       "https://kvr.example:8443/tenant/service/corvath/v1/acl"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.portal);
    const auto factory = make(c.portal);
    EXPECT_EQ(factory->getPortalURL()->toString(), c.portal);
    EXPECT_EQ(factory->getACLURL()->toString(), c.acl);
    // The last 23 characters of the path are exactly the ACL suffix, which is 23 characters long.
    EXPECT_EQ(factory->getACLURL()->getPath().substr(factory->getACLURL()->getPath().size() - 23),
              "/service/corvath/v1/acl");
  }
}

// The body must verify with the token's public key and yield the document's text, and must fail
// against the portal key, showing that the factory signs with the token pair.
TEST_F(KVRHTTPFactoryTest, AclRequestIsSignedWithTheTokenKey) {
  const auto factory = make("https://kvr.example");
  auto document = std::make_shared<ACLJSONRequest>();
  document->setVersion(2);
  const auto request = factory->createACLRequest(document);
  EXPECT_EQ(request->getURL(), factory->getACLURL());
  // The version string given to the constructor travels in the X-ZRB-Version header.
  EXPECT_EQ(request->getHeader("X-ZRB-Version")->getFirstValue(), getVersionString());
  const std::string body(request->getBody().begin(), request->getBody().end());
  EXPECT_EQ(quarn::service::SignedJSONService::verifySignedJSON(token->getPublicKey(), body)
                .getBodyAsString(),
            document->toText());
  EXPECT_THROW(quarn::service::SignedJSONService::verifySignedJSON(portal->getPublicKey(), body),
               std::exception);
}

TEST_F(KVRHTTPFactoryTest, ConstructionFailuresNameWhatIsMissing) {
  struct Case {
    const char* name;
    bool url;
    bool keyPair;
    bool key;
    const char* error;
  };
  // Each row leaves one argument null, and the message names that argument.
  const Case cases[] = {
      {"no key pair", true, false, true, "Signing key pair cannot be null"},
      {"no portal key", true, true, false, "Verification public key cannot be null"},
      {"no portal url", false, true, true, "URL cannot be null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      KVRHTTPFactory(c.url ? HTTPFactory::parseURL("https://kvr.example") : nullptr,
                     c.keyPair ? token : nullptr, c.key ? portal->getPublicKey() : nullptr,
                     getVersionString());
      ADD_FAILURE() << "accepted";
    } catch (const exception::IllegalArgumentException& e) {
      EXPECT_STREQ(e.what(), c.error);
    }
  }
}

TEST_F(KVRHTTPFactoryTest, ConfigurationChecksItsPointersInOrder) {
  const quarn::base::SecureBytes password{'p'};
  auto server = quarn::secureio::SecurityContextFactory::createVolatileSecurityContext(
      password, quarn::core::PasswordPolicy(0));
  auto io = quarn::io::IOContextFactory::createIOContext(1, 4);
  auto client = quarn::secureio::HTTPClientTaskManager::createHTTPClientContext(1);
  auto factory = make("https://kvr.example");
  struct Case {
    bool server, io, client, factory;
    const char* error;
  };
  // The rows fix the check order: with all four null the server context is reported, then the HTTP
  // client context before the IO context, and the factory last.
  const Case cases[] = {
      {false, false, false, false, "Cannot create KVR HTTP configuration as server context is null"},
      {true, false, false, true, "Cannot create KVR HTTP configuration as HTTP context is null"},
      {true, false, true, false, "Cannot create KVR HTTP configuration as IO context is null"},
      {true, true, true, false, "Cannot create KVR HTTP configuration as KVR factory is null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    try {
      core::KVRHTTPConfiguration(c.server ? server : nullptr, c.io ? io : nullptr,
                                 c.client ? client : nullptr, c.factory ? factory : nullptr, 1);
      ADD_FAILURE() << "accepted";
    } catch (const exception::IllegalArgumentException& e) {
      EXPECT_STREQ(e.what(), c.error);
    }
  }
  // The fifth argument comes back as the read-write timeout.
  const core::KVRHTTPConfiguration configuration(server, io, client, factory, 5000);
  EXPECT_EQ(configuration.getReadWriteTimeout(), 5000u);
  EXPECT_EQ(configuration.getFactory(), factory);
}

}  // namespace
}  // namespace zrb::io
