// The TLS engine and contexts without sockets: two engines talk through memory, so admission,
// verification and record handling are checked exactly and fast.

#include <gtest/gtest.h>

#include "TlsTestSupport.h"
#include "quarn/exception/Exceptions.h"
#include "quarn/io/net/ErrorCodeUtil.h"
#include "quarn/secureio/tls/AllowedPublicKeySet.h"
#include "quarn/secureio/tls/TLSContext.h"
#include "quarn/secureio/tls/TLSContextCache.h"
#include "quarn/secureio/tls/TLSEngine.h"
#include "quarn/secureio/tls/TLSError.h"

namespace quarn::secureio::testing {
namespace {

using Result = TLSEngine::Result;

// One direction of the memory connection: what one engine wrote, handed to the other in place.
struct Wire {
  // Bytes the sending engine has appended through its output pointer and that are not yet handed
  // to the receiver.
  std::vector<unsigned char> written;
  // Bytes the receiving engine was given by provideInput; it reads them in place, so this buffer
  // must stay unchanged until the engine has consumed them or the next deliver replaces it.
  std::vector<unsigned char> delivering;

  // Moves newly written bytes to `to` while keeping the part of the earlier delivery the engine
  // has not read yet. For example, if 100 bytes were delivered and the engine still has 30 unread,
  // those last 30 come first and the 40 new bytes follow, so 70 bytes are provided.
  void deliver(TLSEngine& to) {
    // With nothing new the engine keeps reading its current buffer; replacing it would only copy
    // the same unread bytes again.
    if (written.empty()) return;
    // The unread bytes are always the tail of the delivering buffer, so inputRemaining() counted
    // back from end() finds them. They are copied out before `delivering` is overwritten.
    std::vector<unsigned char> next(delivering.end() - to.inputRemaining(), delivering.end());
    next.insert(next.end(), written.begin(), written.end());
    written.clear();
    delivering = std::move(next);
    // The engine is handed the whole new buffer, so any input it had left over is now covered by
    // this call.
    to.provideInput(delivering.data(), delivering.size());
  }
};

// Two engines wired back to back: whatever the client writes goes to the server's input through
// toServer, and the reverse through toClient. The client gets no key set and checks the given host
// name. The server gets the allowed keys and no host.
struct EnginePair {
  EnginePair(std::shared_ptr<const TLSContext> clientContext,
             std::shared_ptr<const TLSContext> serverContext,
             std::shared_ptr<const AllowedPublicKeySet> keys,
             const std::string& host = "gateway.test")
      : client(std::move(clientContext), nullptr, host),
        server(std::move(serverContext), std::move(keys), "") {
    // Output pointers into the wires; the engines append here, and deliver() moves the bytes
    // across.
    client.setOutput(&toServer.written);
    server.setOutput(&toClient.written);
  }

  // Runs both handshakes until each has finished or failed.
  void handshake() {
    // The cap of 20 rounds keeps a stuck handshake from looping forever. A normal one ends in a
    // few rounds through the break below.
    for (int round = 0; round < 20; ++round) {
      // A finished side is not called again, so its final result stays as it was while the other
      // side catches up.
      if (!clientDone) clientResult = client.handshake();
      toServer.deliver(server);
      if (!serverDone) serverResult = server.handshake();
      toClient.deliver(client);
      // kFailed counts as finished too, so a refused handshake also ends the loop.
      clientDone = clientResult == Result::kDone || clientResult == Result::kFailed;
      serverDone = serverResult == Result::kDone || serverResult == Result::kFailed;
      // Both sides finished is not enough on its own: bytes still in a wire (such as an alert)
      // must be delivered first.
      if (clientDone && serverDone && toServer.written.empty() && toClient.written.empty()) {
        break;
      }
    }
    // A TLS 1.3 client finishes before the server has judged its certificate; the server's
    // verdict (an alert) shows on the client's next read.
    if (clientResult == Result::kDone && serverResult == Result::kFailed) {
      unsigned char byte;
      std::size_t got = 0;
      // One byte is enough to make the client process the alert; clientResult then becomes
      // kFailed.
      clientResult = client.read(&byte, 1, got);
    }
  }

  TLSEngine client;
  TLSEngine server;
  Wire toServer;
  Wire toClient;
  // Both results start at kWantInput so that neither side counts as done before its first call.
  Result clientResult = Result::kWantInput;
  Result serverResult = Result::kWantInput;
  bool clientDone = false;
  bool serverDone = false;
};

// Builds the identities once for the whole suite because making keys and certificates is slow.
// Each test then builds fresh contexts and engines from them.
class TLSEngineTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Raw pointers, because static members cannot hold the objects before SetUpTestSuite runs.
    // They are deleted in reverse order in TearDownTestSuite, with the directory last.
    dir_ = new TempDir();
    server_ =
        new Identity(makeIdentity(*dir_, "server", "prime256v1", "DNS:gateway.test,IP:127.0.0.1"));
    client_ = new Identity(makeIdentity(*dir_, "client"));
    other_ = new Identity(makeIdentity(*dir_, "other"));
    // A P-384 key, so admission is also checked on a curve other than the default. P-384 is in
    // every supportedGroups list here for this reason.
    client384_ = new Identity(makeIdentity(*dir_, "client384", "secp384r1"));
  }
  static void TearDownTestSuite() {
    delete client384_;
    delete other_;
    delete client_;
    delete server_;
    delete dir_;
  }

  // A key-based server config; only the client-authentication request type differs between
  // callers.
  static TLSContextConfig serverConfig(ITLSStream::ClientAuthenticationRequestType type) {
    TLSContextConfig config;
    config.role = TLSContextConfig::Role::kKeyBasedServer;
    config.clientAuthentication = type;
    config.certificate = server_->certificate;
    config.keyPair = server_->token->getKeyPair();
    config.supportedGroups = "X25519:P-256:P-384";
    return config;
  }

  static std::shared_ptr<const TLSContext> serverContext(
      ITLSStream::ClientAuthenticationRequestType type = ITLSStream::kRequire) {
    return TLSContext::create(serverConfig(type));
  }

  // With a null identity the client sends no certificate. trustServer makes the server's own
  // certificate the only trusted root, and chainOnly lets the host name be empty.
  static std::shared_ptr<const TLSContext> clientContext(const Identity* identity,
                                                         bool trustServer = true,
                                                         bool chainOnly = false) {
    TLSContextConfig config;
    config.role = TLSContextConfig::Role::kClient;
    config.chainOnly = chainOnly;
    if (identity != nullptr) {
      config.certificate = identity->certificate;
      config.keyPair = identity->token->getKeyPair();
    }
    if (trustServer) config.trustedRoots = {server_->certificate};
    config.supportedGroups = "X25519:P-256:P-384";
    return TLSContext::create(config);
  }

  static std::shared_ptr<const AllowedPublicKeySet> keys(
      const std::vector<const Identity*>& identities) {
    // Collects the identities' public key encodings. An empty list gives an empty allowed set,
    // which refuses every key.
    std::vector<std::vector<unsigned char>> encodings;
    for (const auto* identity : identities) encodings.push_back(identity->publicKey);
    return AllowedPublicKeySet::createFromEncodings(encodings);
  }

  static TempDir* dir_;
  static Identity* server_;
  static Identity* client_;
  static Identity* other_;
  static Identity* client384_;
};

TempDir* TLSEngineTest::dir_ = nullptr;
Identity* TLSEngineTest::server_ = nullptr;
Identity* TLSEngineTest::client_ = nullptr;
Identity* TLSEngineTest::other_ = nullptr;
Identity* TLSEngineTest::client384_ = nullptr;

TEST_F(TLSEngineTest, AdmitsExactlyTheListedKeys) {
  struct Case {
    const char* name;
    // The pair of flags below sorts the outcomes: admitted; refused by the engine's key check
    // (refusedKey); or refused by OpenSSL before the key check because no certificate was sent.
    const Identity* clientIdentity;  // null: no certificate
    std::vector<const Identity*> allowed;
    ITLSStream::ClientAuthenticationRequestType type;
    bool admitted;
    bool refusedKey;  // failed with kClientKeyNotAdmitted
  };
  const std::vector<Case> cases = {
      {"listed key", client_, {other_, client_}, ITLSStream::kRequire, true, false},
      {"listed P-384 key", client384_, {client384_}, ITLSStream::kRequire, true, false},
      {"unlisted key", other_, {client_}, ITLSStream::kRequire, false, true},
      {"empty set", client_, {}, ITLSStream::kRequire, false, true},
      {"no certificate", nullptr, {client_}, ITLSStream::kRequire, false, false},
      // Whatever the request type, only a certificate with an allowed key gets in.
      {"no certificate, only requested", nullptr, {client_}, ITLSStream::kRequest, false, false},
      {"no certificate, only requested, empty set",
       nullptr,
       {},
       ITLSStream::kRequest,
       false,
       false},
      {"unlisted key, only requested", other_, {client_}, ITLSStream::kRequest, false, true},
      {"no certificate, not asked", nullptr, {client_}, ITLSStream::kNone, false, false},
      {"no certificate, not asked, empty set", nullptr, {}, ITLSStream::kNone, false, false},
      {"listed key, not asked", client_, {client_}, ITLSStream::kNone, true, false},
  };
  // Each case builds its own pair and contexts, so one case's state cannot carry into the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EnginePair pair(clientContext(c.clientIdentity), serverContext(c.type), keys(c.allowed));
    pair.handshake();
    if (c.admitted) {
      EXPECT_EQ(pair.serverResult, Result::kDone) << pair.server.error().message();
      EXPECT_EQ(pair.clientResult, Result::kDone) << pair.client.error().message();
      EXPECT_TRUE(pair.server.isHandshakeComplete());
      const auto peer = pair.server.peerCertificate();
      // Even with kNone, a client that does present a certificate shows it as the peer's
      // certificate, as the "listed key, not asked" case checks.
      if (c.clientIdentity != nullptr) {
        ASSERT_TRUE(peer);
        EXPECT_EQ(peer->getPublicKey()->getEncoded(), c.clientIdentity->publicKey);
      } else {
        EXPECT_FALSE(peer);
      }
      continue;
    }
    EXPECT_EQ(pair.serverResult, Result::kFailed);
    EXPECT_FALSE(pair.server.isHandshakeComplete());
    // The client learns of the refusal through an alert.
    EXPECT_EQ(pair.clientResult, Result::kFailed);
    // A refused certificate proves nothing (anyone can present another user's certificate),
    // so it is never reported as the peer's.
    EXPECT_FALSE(pair.server.peerCertificate());
    // A presented but unlisted key fails with the engine's own error. A missing certificate is
    // refused inside OpenSSL, so the error is OpenSSL's, with a message about the certificate.
    if (c.refusedKey) {
      EXPECT_EQ(pair.server.error(), makeErrorCode(TLSError::kClientKeyNotAdmitted));
    } else {
      EXPECT_STREQ(pair.server.error().category().name(), "asio.ssl");
      EXPECT_NE(pair.server.error().message().find("certificate"), std::string::npos)
          << pair.server.error().message();
    }
  }
}

TEST_F(TLSEngineTest, AdmitsFromFiftyThousandKeys) {
  // Distinct encodings of the right shape; only the client's own key is real.
  std::vector<std::vector<unsigned char>> encodings;
  encodings.reserve(50000);
  // 49,999 fakes made from the client's key: the last four bytes hold the index with its lowest
  // byte last, so index 1 ends in 00 00 00 01 and no two fakes are equal.
  for (unsigned i = 0; i < 49999; ++i) {
    auto fake = client_->publicKey;
    for (int b = 0; b < 4; ++b)
      fake[fake.size() - 1 - b] = static_cast<unsigned char>(i >> (8 * b));
    // Flipping bits in the byte before the index makes every fake differ from the real key,
    // including the fake whose index equals the real key's last four bytes.
    fake[fake.size() - 5] ^= 0x5a;
    encodings.push_back(std::move(fake));
  }
  encodings.push_back(client_->publicKey);
  auto allowed = AllowedPublicKeySet::createFromEncodings(encodings);
  // A count of 50000 shows that the set kept every encoding, none of them lost as a duplicate.
  EXPECT_EQ(allowed->size(), 50000u);

  EnginePair admitted(clientContext(client_), serverContext(), allowed);
  admitted.handshake();
  EXPECT_EQ(admitted.serverResult, Result::kDone) << admitted.server.error().message();

  // The same set must refuse a key that is not in it, even though it is the same size and shape as
  // the listed ones.
  EnginePair refused(clientContext(other_), serverContext(), allowed);
  refused.handshake();
  EXPECT_EQ(refused.server.error(), makeErrorCode(TLSError::kClientKeyNotAdmitted));
}

TEST_F(TLSEngineTest, ClientVerifiesChainAndHostName) {
  // Without a host name any server under a trusted root would pass: the caller must choose
  // that explicitly.
  EXPECT_THROW(TLSEngine(clientContext(client_), nullptr, ""), exception::IllegalArgumentException);

  struct Case {
    const char* name;
    bool trustServer;
    std::string host;
    bool chainOnly;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"trusted, DNS name", true, "gateway.test", false, true},
      {"trusted, address", true, "127.0.0.1", false, true},
      {"trusted, other name", true, "other.test", false, false},
      {"trusted, other address", true, "127.0.0.2", false, false},
      {"untrusted", false, "gateway.test", false, false},
      {"chain only: trusted, no name", true, "", true, true},
      {"chain only: untrusted, no name", false, "", true, false},
      // The choice only lets the name be missing: a given name is still checked.
      {"chain only: trusted, other name", true, "other.test", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // c.host reaches only the client engine, which checks it against the server certificate's
    // names.
    EnginePair pair(clientContext(client_, c.trustServer, c.chainOnly), serverContext(),
                    keys({client_}), c.host);
    pair.handshake();
    if (c.ok) {
      EXPECT_EQ(pair.clientResult, Result::kDone) << pair.client.error().message();
      EXPECT_EQ(pair.serverResult, Result::kDone);
      ASSERT_TRUE(pair.client.peerCertificate());
      EXPECT_TRUE(pair.client.peerCertificate()->equals(*server_->certificate));
    } else {
      EXPECT_EQ(pair.clientResult, Result::kFailed);
      // Every refusal here comes from the certificate check, so it carries the verification error
      // category whether the root or the name was wrong.
      EXPECT_EQ(&pair.client.error().category(), &tlsVerifyErrorCategory())
          << pair.client.error().message();
      // A server certificate that failed its check is nobody's.
      EXPECT_FALSE(pair.client.peerCertificate());
    }
  }
}

TEST_F(TLSEngineTest, CarriesDataInWholeRecordsAndEndsCleanly) {
  EnginePair pair(clientContext(client_), serverContext(), keys({client_}));
  pair.handshake();
  ASSERT_EQ(pair.serverResult, Result::kDone);
  EXPECT_FALSE(pair.client.protocolVersion().empty());
  EXPECT_NE(pair.client.cipherName().find("GCM"), std::string::npos) << pair.client.cipherName();

  // One MiB, several batches' worth, so a write has to stop at the batch limit and resume.
  const auto sent = patternBytes(1 << 20, 3);
  std::vector<unsigned char> received;
  std::size_t offset = 0;
  std::vector<unsigned char> buffer(256 * 1024);
  while (offset < sent.size()) {
    std::size_t written = 0;
    // A write may take only part of the data; `written` says how much was taken, and the loop
    // continues from there.
    const Result result = pair.client.write(sent.data() + offset, sent.size() - offset, written);
    offset += written;
    ASSERT_NE(result, Result::kFailed);
    // A batch stops once it holds the batch size; records are never split across batches.
    EXPECT_LE(pair.toServer.written.size(),
              TLSEngine::kOutputBatchBytes + TLSEngine::kRecordSize + 64);
    pair.toServer.deliver(pair.server);
    std::size_t got = 0;
    // Reads until the server needs more input, draining everything delivered so far.
    while (pair.server.read(buffer.data(), buffer.size(), got) == Result::kDone) {
      received.insert(received.end(), buffer.begin(), buffer.begin() + got);
    }
  }
  EXPECT_EQ(received.size(), sent.size());
  EXPECT_TRUE(std::equal(received.begin(), received.end(), sent.begin()));

  // close_notify ends reading cleanly ...
  pair.client.shutdown();
  pair.toServer.deliver(pair.server);
  std::size_t got = 0;
  EXPECT_EQ(pair.server.read(buffer.data(), buffer.size(), got), Result::kClosed);

  // ... while an end of input without it is a truncation.
  pair.server.setInputEnded();
  std::size_t none = 0;
  // Before setInputEnded the client cannot tell the end from a pause, so it only asks for more
  // input.
  EXPECT_EQ(pair.client.read(buffer.data(), buffer.size(), none), Result::kWantInput);
  pair.client.setInputEnded();
  EXPECT_EQ(pair.client.read(buffer.data(), buffer.size(), none), Result::kFailed);
  EXPECT_STREQ(pair.client.error().category().name(), "asio.ssl.stream");
  // The truncation is reported as a closed connection, so callers handle it like any other dropped
  // peer.
  EXPECT_TRUE(io::ErrorCodeUtil::isConnectionClosedError(pair.client.error()));
}

TEST_F(TLSEngineTest, AShortRestOfAWriteEndsInTheBatchThatFilled) {
  // Framed blocks (whole records and a header): when the batch fills with a block's whole
  // records, its header-sized rest must go with them, not wait for a batch (and a system call)
  // of its own. A longer rest still waits for the next batch.
  constexpr std::size_t kBatch = TLSEngine::kOutputBatchBytes;
  // A rest of up to kTail bytes after a filled batch goes out with that batch; one byte more and
  // the rest waits for the next call.
  constexpr std::size_t kTail = TLSEngine::kJoinedTailBytes;
  struct Case {
    const char* name;
    std::vector<std::size_t> writes;
    Result lastResult;
    std::size_t lastWritten;  // by the last write's first call
  };
  const std::vector<Case> cases = {
      {"a batch and a header", {kBatch + 12}, Result::kDone, kBatch + 12},
      {"the longest joined rest", {kBatch + kTail}, Result::kDone, kBatch + kTail},
      {"a rest one byte longer", {kBatch + kTail + 1}, Result::kWantOutput, kBatch},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EnginePair pair(clientContext(client_), serverContext(), keys({client_}));
    pair.handshake();
    ASSERT_EQ(pair.serverResult, Result::kDone);
    std::size_t total = 0;
    for (const std::size_t size : c.writes) total += size;
    const auto sent = patternBytes(total, 5);
    std::size_t offset = 0;
    Result result = Result::kDone;
    std::size_t written = 0;
    // `written` ends up holding what the last write's first call took, which is what lastWritten
    // is compared with.
    for (const std::size_t size : c.writes) {
      result = pair.client.write(sent.data() + offset, size, written);
      offset += written;
    }
    EXPECT_EQ(result, c.lastResult);
    EXPECT_EQ(written, c.lastWritten);
    // The bound adds the joined rest and extra slack for record framing to the batch and its last
    // record.
    EXPECT_LE(pair.toServer.written.size(), kBatch + TLSEngine::kRecordSize + kTail + 128);
    // The rest follows on the next call, and every byte arrives in order.
    std::vector<unsigned char> received;
    std::vector<unsigned char> buffer(256 * 1024);
    while (true) {
      // Delivered before the offset check, so the bytes of the last write are read before the loop
      // ends.
      pair.toServer.deliver(pair.server);
      std::size_t got = 0;
      while (pair.server.read(buffer.data(), buffer.size(), got) == Result::kDone) {
        received.insert(received.end(), buffer.begin(), buffer.begin() + got);
      }
      if (offset == sent.size()) break;
      // Each later call must make progress. A call that took zero bytes would otherwise loop here
      // forever.
      ASSERT_NE(pair.client.write(sent.data() + offset, sent.size() - offset, written),
                Result::kFailed);
      ASSERT_GT(written, 0u);
      offset += written;
    }
    EXPECT_EQ(received.size(), sent.size());
    EXPECT_TRUE(std::equal(received.begin(), received.end(), sent.begin()));
  }
}

TEST_F(TLSEngineTest, GivingBuffersBackBetweenReadsLosesNothing) {
  // Reads keep OpenSSL's record buffer from record to record, and the driver gives it back
  // whenever it runs out of input. Wherever the input stops (inside a record header, inside a
  // record, between records) and whatever a reader leaves decrypted but unread, every byte must
  // still arrive in order, and no read may yield more than plaintextBound() promised (the
  // stream sizes its reader's buffer by it).
  struct Case {
    const char* name;
    std::size_t piece;     // ciphertext handed over at a time
    std::size_t readSize;  // the reader's buffer
  };
  const std::vector<Case> cases = {
      {"three bytes at a time (inside headers)", 3, 64 * 1024},
      {"a record and a part", TLSEngine::kRecordSize + 100, 64 * 1024},
      {"many records at once", 100000, 256 * 1024},
      {"a reader smaller than a record", 50000, 1000},
  };
  const auto sent = patternBytes(200000, 7);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EnginePair pair(clientContext(client_), serverContext(), keys({client_}));
    pair.handshake();
    ASSERT_EQ(pair.serverResult, Result::kDone);
    // All ciphertext is gathered first so it can be handed over in pieces that end anywhere,
    // independent of how the writes framed it.
    std::vector<unsigned char> wire;
    for (std::size_t offset = 0; offset < sent.size();) {
      std::size_t written = 0;
      ASSERT_NE(pair.client.write(sent.data() + offset, sent.size() - offset, written),
                Result::kFailed);
      offset += written;
      wire.insert(wire.end(), pair.toServer.written.begin(), pair.toServer.written.end());
      // Cleared so that toServer's deliver is not used. This test feeds the server directly in
      // pieces.
      pair.toServer.written.clear();
    }
    std::vector<unsigned char> received;
    std::vector<unsigned char> buffer(c.readSize);
    for (std::size_t offset = 0; offset < wire.size();) {
      // The last piece may be shorter than c.piece. With pieces of 3 bytes, a 5-byte record header
      // is split across two pieces.
      const std::size_t piece = std::min(c.piece, wire.size() - offset);
      // The piece points into `wire`, which stays alive for the whole loop, so the engine can read
      // it in place.
      pair.server.provideInput(wire.data() + offset, piece);
      offset += piece;
      while (true) {
        std::size_t got = 0;
        // Taken before the read, because it bounds what that one read may return.
        const std::size_t bound = pair.server.plaintextBound();
        const Result result = pair.server.read(buffer.data(), buffer.size(), got);
        EXPECT_LE(got, bound);
        received.insert(received.end(), buffer.begin(), buffer.begin() + got);
        ASSERT_NE(result, Result::kFailed) << pair.server.error().message();
        // Buffers are given back after every read, including reads that stopped inside a record,
        // to show that no buffered part of a record is lost.
        pair.server.releaseIdleBuffers();
        // Zero bytes means the engine needs the next piece; a reader buffer of 1000 needs many
        // reads per record before this happens.
        if (got == 0) break;
      }
      // Every piece must be consumed before the next one is given, because the next provideInput
      // points at different bytes.
      ASSERT_EQ(pair.server.inputRemaining(), 0u);
    }
    EXPECT_EQ(received.size(), sent.size());
    EXPECT_TRUE(std::equal(received.begin(), received.end(), sent.begin()));
  }
}

TEST_F(TLSEngineTest, ContextsAreBuiltOncePerConfiguration) {
  TLSContextCache cache;
  TLSContextConfig config;
  config.role = TLSContextConfig::Role::kKeyBasedServer;
  config.clientAuthentication = ITLSStream::kRequire;
  config.certificate = server_->certificate;
  config.keyPair = server_->token->getKeyPair();
  config.supportedGroups = "X25519:P-256";
  const auto first = cache.get(config);
  // The same configuration returns the very same context object, not an equal copy.
  EXPECT_EQ(cache.get(config), first);
  // Changing any single field, here the security level, must give a second context; the cache then
  // holds both.
  config.securityLevel = 3;
  EXPECT_NE(cache.get(config), first);
  EXPECT_EQ(cache.size(), 2u);

  // An unknown group name is rejected when the context is built.
  config.supportedGroups = "X25519:no-such-group";
  EXPECT_THROW(cache.get(config), exception::IllegalArgumentException);
  TLSContextConfig noToken;
  // A default configuration has no certificate or key pair and is rejected.
  EXPECT_THROW(TLSContext::create(noToken), exception::IllegalArgumentException);
  TLSContextConfig wrongKey = config;
  // Valid groups are set again so that the only fault left is the key pair, which does not match
  // the server certificate.
  wrongKey.supportedGroups = "P-256";
  wrongKey.keyPair = client_->token->getKeyPair();
  EXPECT_THROW(TLSContext::create(wrongKey), exception::IllegalArgumentException);
}

TEST_F(TLSEngineTest, EveryFieldOfAConfigurationKeepsItsOwnContext) {
  const TLSContextConfig server = serverConfig(ITLSStream::kRequest);
  TLSContextConfig client;
  client.role = TLSContextConfig::Role::kClient;
  client.trustedRoots = {server_->certificate};
  client.supportedGroups = "X25519:P-256";

  struct Case {
    const char* name;
    TLSContextConfig config;
  };
  // Takes the configuration by value, so each case changes its own copy and the base stays the
  // same.
  const auto changed = [](TLSContextConfig config, auto change) {
    change(config);
    return config;
  };
  using Config = TLSContextConfig;
  // Each case differs from its base, server or client, in one field; the two bases also differ
  // from each other.
  const std::vector<Case> cases = {
      {"server", server},
      {"client authentication required",
       changed(server, [](Config& c) { c.clientAuthentication = ITLSStream::kRequire; })},
      {"client authentication off",
       changed(server, [](Config& c) { c.clientAuthentication = ITLSStream::kNone; })},
      {"plain server", changed(server, [](Config& c) { c.role = Config::Role::kServer; })},
      {"groups", changed(server, [](Config& c) { c.supportedGroups = "P-256"; })},
      {"level", changed(server, [](Config& c) { c.securityLevel = 3; })},
      {"other certificate", changed(server,
                                    [](Config& c) {
                                      c.certificate = other_->certificate;
                                      c.keyPair = other_->token->getKeyPair();
                                    })},
      {"client", client},
      {"other root", changed(client, [](Config& c) { c.trustedRoots = {other_->certificate}; })},
      {"one root more",
       changed(client, [](Config& c) { c.trustedRoots.push_back(other_->certificate); })},
      {"intermediate", changed(client, [](Config& c) { c.intermediates = {other_->certificate}; })},
      {"root given as intermediate", changed(client,
                                             [](Config& c) {
                                               // The same certificate moved from roots to
                                               // intermediates must give a context of its own,
                                               // since it no longer counts as trusted.
                                               c.intermediates = c.trustedRoots;
                                               c.trustedRoots.clear();
                                             })},
      {"client certificate", changed(client,
                                     [](Config& c) {
                                       c.certificate = client_->certificate;
                                       c.keyPair = client_->token->getKeyPair();
                                     })},
      {"chain-only check", changed(client, [](Config& c) { c.chainOnly = true; })},
      {"client groups", changed(client, [](Config& c) { c.supportedGroups = "P-256"; })},
      {"client level", changed(client, [](Config& c) { c.securityLevel = 3; })},
  };
  TLSContextCache cache;
  std::vector<std::shared_ptr<const TLSContext>> built;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto context = cache.get(c.config);
    // Compared with every earlier context, so no two of the configurations share one.
    for (const auto& earlier : built) EXPECT_NE(context, earlier);
    EXPECT_EQ(cache.get(c.config), context);
    built.push_back(context);
  }
  // One cached context per case: the cache keeps no entry besides these.
  EXPECT_EQ(cache.size(), cases.size());

  // What sharing a context must never break: a client without an allowed key is refused by
  // a key-based server of any request type, also after servers of the other types were built.
  struct Admission {
    ITLSStream::ClientAuthenticationRequestType type;
    const Identity* client;
    bool admitted;
  };
  // Anonymous clients are refused under every request type, while a listed key is admitted under
  // kRequest. The contexts come from the cache, which already holds servers of the other types.
  for (const Admission& a : {Admission{ITLSStream::kRequest, nullptr, false},
                             Admission{ITLSStream::kRequire, nullptr, false},
                             Admission{ITLSStream::kNone, nullptr, false},
                             Admission{ITLSStream::kRequest, client_, true}}) {
    // The request type is printed as its number.
    SCOPED_TRACE(std::to_string(a.type) + (a.client != nullptr ? " with a key" : " anonymous"));
    TLSContextConfig config = server;
    config.clientAuthentication = a.type;
    // cache.get returns the context cached above for this type, so the check runs on a shared
    // context and not on a freshly built one.
    EnginePair pair(clientContext(a.client), cache.get(config), keys({client_}));
    pair.handshake();
    // Only the server's result decides admission here; the client's result is not checked.
    EXPECT_EQ(pair.serverResult == Result::kDone, a.admitted);
  }
}

}  // namespace
}  // namespace quarn::secureio::testing
