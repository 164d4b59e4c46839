// Where a TLS stream's settings come from when it is created with a security context: groups
// and security level, the client's trusted roots and the token it presents, and the TLS
// contexts each security context keeps for its streams. Every case runs a real handshake over
// loopback.

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "TlsTestSupport.h"
#include "quarn/core/ITokenStore.h"
#include "quarn/core/PasswordPolicy.h"
#include "quarn/exception/Exceptions.h"
#include "quarn/io/net/IOContextFactory.h"
#include "quarn/secureio/SecurityContextFactory.h"
#include "quarn/secureio/SecurityContextSettings.h"
#include "quarn/secureio/TLSConfigurationManager.h"
#include "quarn/secureio/TrustEvaluatorFactory.h"
#include "quarn/secureio/tls/SecureIOFactory.h"
#include "quarn/secureio/tls/TLSContextCache.h"
#include "quarn/secureio/tls/TLSError.h"

namespace quarn::secureio::testing {
namespace {

using ContextPtr = std::shared_ptr<core::ISecurityContext>;

// The server certificate names these hosts; clients connect to 127.0.0.1 under either name.
constexpr const char* kBoundHost = "localhost";
// A second name the server certificate also carries, so a refusal for this host comes from having
// no token bound to it rather than from the host-name check.
constexpr const char* kUnboundHost = "gateway.test";

// Each call gives a fresh, opened volatile security context, so tests that need separate
// TLS-context caches or configurations call it once per side; a failed open is reported here
// instead of surfacing later as an odd handshake error.
ContextPtr makeContext() {
  const std::string text = "tls-settings-test";
  const base::SecureBytes password(text.begin(), text.end());
  auto context =
      SecurityContextFactory::createVolatileSecurityContext(password, core::PasswordPolicy(0));
  EXPECT_TRUE(context->open(password));
  return context;
}

// Reads the context's TLS configuration, replaces its groups and level, and stores it back, so the
// next stream created with this context picks up the new values; the caching test uses this to
// force a second TLS context to be built.
void configure(const ContextPtr& context, const std::string& groups, int level) {
  auto configuration = TLSConfigurationManager::getTLSConfigurationForContext(context);
  configuration->setTLSSupportedGroups(groups);
  configuration->setSecurityLevel(level);
  TLSConfigurationManager::setTLSConfigurationForContext(context, configuration);
}

// How many TLS contexts the security context has built and kept (none made here).
std::size_t builtContexts(const ContextPtr& context) {
  // Until a stream has been created with the context there is no cache attachment at all, so that
  // case counts as zero.
  const auto cache = context->getContextSettings().findAttachment<TLSContextCache>();
  return cache ? cache->size() : 0;
}

// The server stream is kept alongside both error codes so key-based cases can read the certificate
// the server received from the client.
struct HandshakeResult {
  io::ErrorCode server;
  io::ErrorCode client;
  std::shared_ptr<ITLSStream> serverStream;
};

class TLSContextSettingsTest : public ::testing::Test {
 protected:
  // Identities are made once for the whole suite and deleted in reverse order, the directory last
  // since it holds their certificate and key files.
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    // P-384, so that it still serves clients at security level 4 (192-bit).
    server_ = new Identity(
        makeIdentity(*dir_, "server", "secp384r1",
                     std::string("IP:127.0.0.1,DNS:") + kBoundHost + ",DNS:" + kUnboundHost));
    // The only identity whose public key the key-based server admits.
    client_ = new Identity(makeIdentity(*dir_, "client"));
    // A second P-256 identity: its certificate serves as a root that does not sign the server, and
    // its token as one the key-based server does not admit.
    other_ = new Identity(makeIdentity(*dir_, "other", "prime256v1", "IP:127.0.0.1"));
  }
  static void TearDownTestSuite() {
    delete other_;
    delete client_;
    delete server_;
    delete dir_;
  }

  // The client settings every case starts from: trusting the test server under its address.
  static std::shared_ptr<TLSClientContextSettings> clientSettings() {
    auto settings = TLSClientContextSettings::createSettings();
    settings->setHostName("127.0.0.1");
    settings->setTrustedRootCertificates({server_->certificate});
    return settings;
  }

  // A key-based server stream admitting the client identity only, with the server token.
  static std::shared_ptr<TLSKeyBasedServerContextSettings> keyBasedSettings() {
    auto settings = TLSKeyBasedServerContextSettings::createSettings();
    settings->setAuthenticationToken(server_->token);
    // With only the client identity allowed, a handshake presenting the other token is refused
    // with kClientKeyNotAdmitted.
    settings->setAllowedClientPublicKeys(
        AllowedPublicKeySet::createFromEncodings({client_->publicKey}));
    return settings;
  }

  // Connects a client stream to a server stream over loopback and runs both handshakes.
  // `makeServer` gets the accepted connection, `makeClient` the connecting one.
  template <typename MakeServer, typename MakeClient>
  HandshakeResult connect(MakeServer makeServer, MakeClient makeClient) {
    TcpPair tcp = connectTcpPair(context_);
    // Without an accepted side, both codes carry the client's connect error so the case fails with
    // that message instead of dereferencing a null stream.
    if (!tcp.server) return {tcp.client.error, tcp.client.error, nullptr};
    // The owner stays alive until the fixture ends, since the connection object owns the client
    // stream.
    owners_.push_back(tcp.client.owner);
    std::shared_ptr<ITLSStream> server = makeServer(tcp.server);
    std::shared_ptr<ITLSStream> client = makeClient(tcp.client.stream);
    // Recorded before the handshakes so TearDown closes them even when a case returns early on a
    // failed assertion.
    streams_.push_back(server);
    streams_.push_back(client);
    // Both handshakes must progress at once, so the server's runs on another thread; the lambda
    // captures by reference, which is valid because get() is called before this frame ends.
    auto serverDone = std::async(std::launch::async, [&] { return handshake(*server); });
    HandshakeResult result;
    result.client = handshake(*client);
    result.server = serverDone.get();
    result.serverStream = server;
    return result;
  }

  // Plain TLS server and client, each with its security context (null for none).
  HandshakeResult connectPlain(const ContextPtr& serverContext,
                               const std::shared_ptr<TLSServerContextSettings>& serverSettings,
                               const ContextPtr& clientContext,
                               const std::shared_ptr<TLSClientContextSettings>& settings) {
    return connect(
        [&](const auto& tcp) {
          return SecureIOFactory::createAsyncTLSServerStream(serverContext, context_, tcp,
                                                             serverSettings);
        },
        [&](const auto& tcp) {
          return SecureIOFactory::createAsyncTLSClientStream(clientContext, context_, tcp,
                                                             settings);
        });
  }

  // Closes every stream created by the cases, in creation order, whatever the outcome of their
  // handshakes.
  void TearDown() override {
    for (const auto& stream : streams_) stream->close();
  }

  const std::shared_ptr<io::IIOContext> context_ = io::IOContextFactory::createIOContext(2, 0);
  // The connection objects own their streams.
  std::vector<std::shared_ptr<void>> owners_;
  std::vector<std::shared_ptr<ITLSStream>> streams_;
  static TempDir* dir_;
  static Identity* server_;
  static Identity* client_;
  static Identity* other_;
};

TempDir* TLSContextSettingsTest::dir_ = nullptr;
Identity* TLSContextSettingsTest::server_ = nullptr;
Identity* TLSContextSettingsTest::client_ = nullptr;
Identity* TLSContextSettingsTest::other_ = nullptr;

TEST_F(TLSContextSettingsTest, GroupsAndLevelComeFromTheContextUnlessTheEndpointOverrides) {
  // One side's sources: its security context's TLS configuration (no context when both context
  // fields are unset) and the endpoint's own overrides.
  struct Side {
    std::optional<std::string> contextGroups = std::nullopt;
    std::optional<int> contextLevel = std::nullopt;
    std::optional<std::string> groups = std::nullopt;
    std::optional<int> level = std::nullopt;
  };
  struct Case {
    const char* name;
    Side server;
    Side client;
    bool connects;
  };
  // For example, "server override wins over its context": the server context allows only P-384,
  // but the server's own settings set P-256 and the client offers P-256, so the two agree on P-256
  // and connect. Level 4 cases rely on the server's P-384 certificate, which still qualifies at
  // 192-bit.
  const std::vector<Case> cases = {
      {"both contexts limited to P-384",
       {.contextGroups = "P-384"},
       {.contextGroups = "P-384"},
       true},
      {"client offering only P-256 to a P-384 context",
       {.contextGroups = "P-384"},
       {.groups = "P-256"},
       false},
      {"server override wins over its context",
       {.contextGroups = "P-384", .groups = "P-256"},
       {.groups = "P-256"},
       true},
      {"client context limits what the client offers",
       {.contextGroups = "P-384"},
       {.contextGroups = "P-256"},
       false},
      {"client override wins over its context",
       {.contextGroups = "P-384"},
       {.contextGroups = "P-256", .groups = "P-384"},
       true},
      {"no contexts: the defaults", {}, {}, true},
      {"defaults do not offer P-521", {}, {.contextGroups = "P-521"}, false},
      {"context level 4 drops the 128-bit groups", {.groups = "P-256"}, {.contextLevel = 4}, false},
      {"override level 2 wins over context level 4",
       {.groups = "P-256"},
       {.contextLevel = 4, .level = 2},
       true},
      {"server context level 4 serves P-384", {.contextLevel = 4}, {}, true},
      {"server context level 4 refuses a P-256 client",
       {.contextLevel = 4},
       {.groups = "P-256"},
       false},
  };
  // One context per side is reused across cases and reconfigured by each case that uses it; a case
  // naming no context passes null, so the stale configuration left on it plays no part.
  const ContextPtr serverContext = makeContext();
  const ContextPtr clientContext = makeContext();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A side that sets only one context field gets the TLSConfiguration default for the other, so
    // groups or a level from an earlier case never carry over.
    auto contextOf = [](const Side& side, const ContextPtr& context) -> ContextPtr {
      if (!side.contextGroups && !side.contextLevel) return nullptr;
      configure(context, side.contextGroups.value_or(TLSConfiguration::kDefaultSupportedGroups),
                side.contextLevel.value_or(TLSConfiguration::kDefaultSecurityLevel));
      return context;
    };
    // Endpoint overrides are applied only when the case gives them, leaving the settings' own
    // unset state otherwise.
    auto overrides = [](const Side& side, TLSContextSettings& settings) {
      if (side.groups) settings.setSupportedGroups(*side.groups);
      if (side.level) settings.setSecurityLevel(*side.level);
    };
    auto serverSettings = TLSServerContextSettings::createSettings();
    serverSettings->setAuthenticationToken(server_->token);
    overrides(c.server, *serverSettings);
    auto settings = clientSettings();
    overrides(c.client, *settings);

    const HandshakeResult result = connectPlain(contextOf(c.server, serverContext), serverSettings,
                                                contextOf(c.client, clientContext), settings);
    // A case connects only when neither side reports an error.
    EXPECT_EQ(!result.server && !result.client, c.connects)
        << "server: " << result.server.message() << ", client: " << result.client.message();
    // Refusals must come from asio's TLS layer on the server and not from the client's certificate
    // verification, so a wrong root or host name cannot pass for a group or level mismatch.
    if (!c.connects) {
      // Refused in the negotiation, not by the certificate checks.
      EXPECT_STREQ(result.server.category(), "asio.ssl") << result.server.message();
      EXPECT_STRNE(result.client.category(), "quarn.tls.verify");
    }
  }
}

TEST_F(TLSContextSettingsTest, UnknownGroupsInTheContextAreRejected) {
  const ContextPtr context = makeContext();
  configure(context, "P-256:no-such-group", 2);
  auto settings = TLSServerContextSettings::createSettings();
  settings->setAuthenticationToken(server_->token);
  TcpPair tcp = connectTcpPair(context_);
  ASSERT_TRUE(tcp.server);
  owners_.push_back(tcp.client.owner);
  // Creation itself throws, before any handshake; the message quotes the whole configured group
  // string.
  try {
    SecureIOFactory::createAsyncTLSServerStream(context, context_, tcp.server, settings);
    ADD_FAILURE() << "an unknown group was accepted";
  } catch (const exception::IllegalArgumentException& e) {
    EXPECT_STREQ(e.what(), "unknown TLS group in \"P-256:no-such-group\"");
  }
  // The failed creation leaves no TLS context behind in the security context.
  EXPECT_EQ(builtContexts(context), 0u);

  // The endpoint's own groups replace the broken ones.
  settings->setSupportedGroups("P-384");
  // The same accepted connection is reused because the first creation threw; with the endpoint's
  // P-384 replacing the context's broken list, exactly one TLS context is built.
  auto stream =
      SecureIOFactory::createAsyncTLSServerStream(context, context_, tcp.server, settings);
  EXPECT_TRUE(stream);
  EXPECT_EQ(builtContexts(context), 1u);
}

TEST_F(TLSContextSettingsTest, ClientTrustsTheContextRootsWhenItsSettingsNameNone) {
  struct Case {
    const char* name;
    bool withContext;
    std::vector<const Identity*> settingsRoots;
    std::vector<const Identity*> contextRoots;
    bool trusted;
  };
  // The fourth case shows the settings' roots replace the context's rather than adding to them:
  // the other identity alone is trusted, so the server's certificate fails.
  const std::vector<Case> cases = {
      {"roots of the settings", true, {server_}, {}, true},
      {"roots of the context", true, {}, {other_, server_}, true},
      {"no roots anywhere", true, {}, {}, false},
      {"roots of the settings replace the context's", true, {other_}, {server_}, false},
      {"no context and no roots", false, {}, {}, false},
  };
  const ContextPtr context = makeContext();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto certificates = [](const std::vector<const Identity*>& identities) {
      std::vector<std::shared_ptr<core::ICertificate>> list;
      for (const Identity* identity : identities) list.push_back(identity->certificate);
      return list;
    };
    // Set on every case, empty lists included, so no case inherits roots from the one before.
    TrustEvaluatorFactory::setTrustedRootCAs(context, certificates(c.contextRoots));
    auto settings = clientSettings();
    settings->setTrustedRootCertificates(certificates(c.settingsRoots));
    auto serverSettings = TLSServerContextSettings::createSettings();
    serverSettings->setAuthenticationToken(server_->token);

    // The server has no security context here; only the client's source of roots varies.
    const HandshakeResult result =
        connectPlain(nullptr, serverSettings, c.withContext ? context : nullptr, settings);
    if (c.trusted) {
      EXPECT_FALSE(result.client) << result.client.message();
      EXPECT_FALSE(result.server) << result.server.message();
    } else {
      EXPECT_STREQ(result.client.category(), "quarn.tls.verify") << result.client.message();
    }
  }
}

TEST_F(TLSContextSettingsTest, ClientPresentsTheTokenBoundToItsHost) {
  const ContextPtr context = makeContext();
  // Both tokens sit in the store, but only the client token is bound to kBoundHost; the other is
  // bound to a host no case connects to.
  context->getTokenStore()->addToken(client_->token);
  context->getTokenStore()->addToken(other_->token);
  TLSConfigurationManager::setTokenFingerprintForHost(
      context, client_->token->getFingerprint(core::ITokenStore::kFingerprintAlgorithm),
      kBoundHost);
  TLSConfigurationManager::setTokenFingerprintForHost(
      context, other_->token->getFingerprint(core::ITokenStore::kFingerprintAlgorithm),
      "portal.test");

  struct Case {
    const char* name;
    bool withContext;
    const char* host;
    const Identity* settingsToken;  // null: none in the settings
    bool admitted;
  };
  const std::vector<Case> cases = {
      {"token bound to the host", true, kBoundHost, nullptr, true},
      {"no token bound to the host", true, kUnboundHost, nullptr, false},
      {"the settings' token wins over the bound one", true, kBoundHost, other_, false},
      {"the settings' token without a context", false, kBoundHost, client_, true},
      {"no context, no token", false, kBoundHost, nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto settings = clientSettings();
    // The host name selects the bound token; both names appear in the server certificate, so host
    // verification passes either way.
    settings->setHostName(c.host);
    if (c.settingsToken != nullptr) settings->setAuthenticationToken(c.settingsToken->token);
    const ContextPtr clientContext = c.withContext ? context : nullptr;

    const HandshakeResult result = connect(
        [&](const auto& tcp) {
          return SecureIOFactory::createAsyncKeyBasedTLSServerStream(nullptr, context_, tcp,
                                                                     keyBasedSettings());
        },
        [&](const auto& tcp) {
          return SecureIOFactory::createAsyncTLSClientStream(clientContext, context_, tcp,
                                                             settings);
        });
    // Admission is shown by the server having received exactly the client identity's certificate.
    if (c.admitted) {
      ASSERT_FALSE(result.server) << result.server.message();
      const auto peer = result.serverStream->getPeerCertificate();
      ASSERT_TRUE(peer.has_value() && *peer);
      EXPECT_TRUE((*peer)->equals(*client_->certificate));
    } else if (c.settingsToken != nullptr) {
      EXPECT_EQ(result.server, makeErrorCode(TLSError::kClientKeyNotAdmitted))
          << result.server.message();
    } else {
      // With no token presented the server only has to fail; its error code is not pinned.
      EXPECT_TRUE(result.server);  // no certificate at all
    }
  }
}

// The fingerprint is bound to the host but the token was never added to the store, so creating the
// client stream throws before any connection is attempted.
TEST_F(TLSContextSettingsTest, TokenBoundButMissingFromTheStoreIsAnError) {
  const ContextPtr context = makeContext();
  TLSConfigurationManager::setTokenFingerprintForHost(
      context, client_->token->getFingerprint(core::ITokenStore::kFingerprintAlgorithm),
      kBoundHost);
  auto settings = clientSettings();
  settings->setHostName(kBoundHost);
  TcpPair tcp = connectTcpPair(context_);
  ASSERT_TRUE(tcp.server);
  owners_.push_back(tcp.client.owner);
  EXPECT_THROW(
      SecureIOFactory::createAsyncTLSClientStream(context, context_, tcp.client.stream, settings),
      exception::TokenException);
}

TEST_F(TLSContextSettingsTest, EachSecurityContextKeepsTheTLSContextsBuiltForIt) {
  const ContextPtr serverContext = makeContext();
  const ContextPtr clientContext = makeContext();
  const ContextPtr otherServerContext = makeContext();
  // No TLS-context cache exists before the first stream is created with this security context.
  EXPECT_FALSE(serverContext->getContextSettings().findAttachment<TLSContextCache>());

  // Each connection uses a key-based server under the given context and a client under
  // clientContext with an explicit token, asserting both handshakes succeed.
  auto connectWith = [&](const ContextPtr& server) {
    const HandshakeResult result = connect(
        [&](const auto& tcp) {
          return SecureIOFactory::createAsyncKeyBasedTLSServerStream(server, context_, tcp,
                                                                     keyBasedSettings());
        },
        [&](const auto& tcp) {
          auto settings = clientSettings();
          settings->setAuthenticationToken(client_->token);
          return SecureIOFactory::createAsyncTLSClientStream(clientContext, context_, tcp,
                                                             settings);
        });
    EXPECT_FALSE(result.server) << result.server.message();
    EXPECT_FALSE(result.client) << result.client.message();
  };
  struct Step {
    const char* name;
    std::function<void()> action;
    // Counts are cumulative over the steps, since the contexts persist across them.
    std::size_t server;  // built contexts afterwards, per security context
    std::size_t client;
    std::size_t otherServer;
  };
  // Traced: the first connection builds one TLS context per side; the second reuses both; P-384 at
  // level 3 makes the server build a second; returning to the defaults matches the first and keeps
  // two. The client's settings never change, so it stays at one, and the other server context
  // counts only its own.
  const std::vector<Step> steps = {
      {"first connection", [&] { connectWith(serverContext); }, 1, 1, 0},
      {"second connection reuses both", [&] { connectWith(serverContext); }, 1, 1, 0},
      {"changed setting",
       [&] {
         configure(serverContext, "P-384", 3);
         connectWith(serverContext);
       },
       2, 1, 0},
      {"changed setting reused", [&] { connectWith(serverContext); }, 2, 1, 0},
      {"other server context builds its own", [&] { connectWith(otherServerContext); }, 2, 1, 1},
      {"back to the first setting",
       [&] {
         configure(serverContext, TLSConfiguration::kDefaultSupportedGroups,
                   TLSConfiguration::kDefaultSecurityLevel);
         connectWith(serverContext);
       },
       2, 1, 1},
  };
  // Steps run in order and each depends on the cache state the earlier ones left.
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.action();
    EXPECT_EQ(builtContexts(serverContext), step.server);
    EXPECT_EQ(builtContexts(clientContext), step.client);
    EXPECT_EQ(builtContexts(otherServerContext), step.otherServer);
  }
}

}  // namespace
}  // namespace quarn::secureio::testing
