// Admission by key on the real client connection handler: who gets an exchange, who is refused,
// and what the access log says.

#include <gtest/gtest.h>

#include <algorithm>

#include "GatewayTestSupport.h"
#include "shared/io/QuarnUtil.h"

namespace zrb::core::testing {
namespace {

std::string userId(const Identity& identity) {
  return io::QuarnUtil::shortKeyId(identity.certificate->getPublicKey());
}

TEST(AdmissionTest, OnlyAListedKeyWithItsCertificateGetsAnExchange) {
  struct Case {
    const char* name;
    std::size_t user;
    bool withCertificate;
    bool admitted;
    const char* logLine;  // expected in the log
  };
  const Case cases[] = {
      {"listed key", 0, true, true, "User [%s] connected"},
      {"unlisted key", 2, true, false, "Error in handshake: "},
      {"no certificate", 0, false, false, "Error in handshake: "},
  };
  Gateway gateway;
  gateway.handler().setACL(gateway.defaultACL());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    auto client = gateway.connect(c.user, c.withCertificate);
    std::string expected = c.logLine;
    if (expected.find("%s") != std::string::npos) {
      expected.replace(expected.find("%s"), 2, userId(gateway.user(c.user)));
    }
    ASSERT_TRUE(log.waitFor(expected)) << expected;
    if (c.admitted) {
      ASSERT_TRUE(client->isConnected()) << client->getError().message();
      auto extension = client->openExtension(target(kTargetAddress, gateway.echoPort(0)));
      expectEcho(*client, *extension, 1000, 1);
      EXPECT_EQ(1u, gateway.handler().getConnectionCount());
    } else {
      // The client may finish its side of a TLS 1.3 handshake before the refusal arrives; then
      // its exchange ends at once.
      if (client->isConnected()) {
        EXPECT_TRUE(client->waitForEnd());
      }
      EXPECT_EQ(0u, log.count("connected"));
    }
    client->close();
    EXPECT_TRUE(gateway.waitUntilIdle());
  }
}

TEST(AdmissionTest, WithoutAnACLEveryConnectionIsClosedBeforeTheHandshake) {
  Gateway gateway;  // no ACL yet
  LogCapture log;
  auto client = gateway.connect(0);
  EXPECT_FALSE(client->isConnected());
  EXPECT_TRUE(log.waitFor("ACL is null when handling client connection"));
  EXPECT_EQ(0u, log.count("Error in handshake"));
}

TEST(AdmissionTest, ARefusedHandshakeBlamesNoUser) {
  // A refused certificate proves nothing (anyone can present another user's certificate), so
  // the access log names nobody for it.
  Gateway gateway;
  gateway.handler().setACL(gateway.defaultACL());
  LogCapture log;
  auto client = gateway.connect(2);
  ASSERT_TRUE(log.waitFor("Error in handshake"));
  client->close();
  EXPECT_TRUE(gateway.waitUntilIdle());
  EXPECT_EQ(0u, log.count("Connection error for user"));
}

TEST(AdmissionTest, StatisticsCountLiveExchangesAndPurgeEndedOnes) {
  Gateway gateway;
  gateway.handler().setACL(gateway.defaultACL());
  EXPECT_EQ(0u, gateway.handler().getConnectionCount());
  LogCapture log;
  auto first = gateway.connect(0);
  auto second = gateway.connect(1);
  ASSERT_TRUE(log.waitFor("Current connections: 2\nMaximum connections: 2"));
  first->close();
  // The ended exchange stays in the registry until the next purge.
  ASSERT_TRUE(gateway.waitForEndedExchanges(1));
  auto third = gateway.connect(0);
  ASSERT_TRUE(third->isConnected());
  ASSERT_TRUE(log.waitFor("Current connections: 2\nMaximum connections: 2", 2));
  const std::vector<std::string> expected = {
      "[access-logging] User [" + userId(gateway.user(0)) + "] connected",
      "[access-logging] Multiplex for user [" + userId(gateway.user(0)) + "] expired",
      "Clean-up multiplexes: 1",
      "Current connections: 2\nMaximum connections: 2",
  };
  const auto lines = log.lines();
  auto at = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
    return line.find("Current connections: 2") != std::string::npos;
  });
  ASSERT_NE(at, lines.end());
  for (const std::string& text : expected) {
    at = std::find_if(at + 1, lines.end(),
                      [&](const std::string& line) { return line.find(text) != std::string::npos; });
    ASSERT_NE(at, lines.end()) << "missing, or out of order: " << text;
  }
}

}  // namespace
}  // namespace zrb::core::testing
