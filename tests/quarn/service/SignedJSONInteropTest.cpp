// Our ES256 envelopes against an independent JWS implementation: the pinned npm package `jose`,
// driven through tests/tools/jws/jws.mjs. Both directions: jose verifies what we sign, and we
// verify what jose signs with a "sigt" member in its protected header.
//
// Needs `node` (skipped without it) and tests/tools/jws/node_modules (scripts/bootstrap.sh runs
// `npm ci` there; its absence is a failure, not a skip). The node key comes from the `openssl`
// command as a PKCS#8 PEM file, which KeyFactory parses for our side.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "SignedJSONTestSupport.h"
#include "quarn/core/KeyFactory.h"
#include "quarn/exception/Exceptions.h"
#include "quarn/service/SignedJSONService.h"
#include "support/RequiredPeer.h"

namespace quarn::service {
namespace {

namespace fs = std::filesystem;

// No child may hang a test run: every command is bounded by `timeout`.
constexpr int kCommandTimeoutSeconds = 60;

const fs::path kToolDir = fs::path(ZRB_SOURCE_DIR) / "tests" / "tools" / "jws";

struct CommandResult {
  int exitCode = -1;
  std::string output;  // standard output only; standard error goes to the test log
};

// Single-quoted for /bin/sh. Our arguments are paths we made and numbers, but quote them anyway.
std::string shellQuote(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) {
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  }
  return quoted + "'";
}

CommandResult run(const std::vector<std::string>& arguments) {
  std::string command = "timeout " + std::to_string(kCommandTimeoutSeconds);
  for (const std::string& argument : arguments) {
    command += " " + shellQuote(argument);
  }
  CommandResult result;
  FILE* const pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    ADD_FAILURE() << "cannot run " << command;
    return result;
  }
  char buffer[4096];
  std::size_t n = 0;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
    result.output.append(buffer, n);
  }
  const int status = pclose(pipe);
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

bool commandExists(const std::string& name) {
  return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

void writeFile(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << "cannot write " << path;
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Payload {
  const char* name;
  std::string text;
};

std::vector<Payload> payloads() {
  return {
      {"JSON", R"({"user":"u1","grants":[{"host":"*.example.com","ports":[443]}]})"},
      {"empty", ""},
      {"UTF-8", "Gr\xc3\xbc\xc3\x9f\x65 \xe2\x82\xac \xf0\x9f\x94\x91"},
      {"NUL and non-UTF-8 bytes", std::string("a\0b\x80\xfe\xff", 6)},
      {"1 KiB", std::string(1024, 'k')},
  };
}

class SignedJSONInteropTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZRB_REQUIRE_PEER(commandExists("node"), "node");
    ASSERT_TRUE(fs::exists(kToolDir / "node_modules" / "jose" / "package.json"))
        << "jose is missing: run scripts/bootstrap.sh (npm ci in " << kToolDir << ")";
    std::string pattern = (fs::path(::testing::TempDir()) / "jws-interop-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }

  void TearDown() override {
    if (!dir_.empty()) {
      std::error_code ignored;
      fs::remove_all(dir_, ignored);
    }
  }

  CommandResult jws(const std::vector<std::string>& arguments) {
    std::vector<std::string> command = {"node", (kToolDir / "jws.mjs").string()};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return run(command);
  }

  // jose's verdict on an envelope of ours, given the verification key.
  CommandResult joseVerify(const core::IAsymmetricPublicKey& key, std::string_view envelope) {
    writeFile(dir_ / "spki.pem", key.toPEM());
    writeFile(dir_ / "envelope.json", envelope);
    return jws({"verify", (dir_ / "spki.pem").string(), (dir_ / "envelope.json").string()});
  }

  // A P-256 key made by the openssl command, as jose's PKCS#8 PEM and as our key pair.
  std::shared_ptr<core::IKeyPair> makeForeignKey() {
    if (!commandExists("openssl")) {
      ADD_FAILURE() << "the openssl command is missing (scripts/bootstrap.sh installs it)";
      return nullptr;
    }
    const CommandResult made =
        run({"openssl", "genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256",
             "-out", (dir_ / "pkcs8.pem").string()});
    EXPECT_EQ(made.exitCode, 0);
    const std::string pem = readFile(dir_ / "pkcs8.pem");
    EXPECT_THAT(pem, ::testing::StartsWith("-----BEGIN PRIVATE KEY-----"));
    return core::KeyFactory::parsePKCS8KeyPair(base::SecureBytes(pem.begin(), pem.end()),
                                               base::SecureBytes(), core::IKeyPair::kPEM);
  }

  fs::path dir_;
};

TEST_F(SignedJSONInteropTest, JoseVerifiesOurEnvelopes) {
  const auto keyPair = core::KeyFactory::generateKeyPair(core::KeyFactory::kECP256);
  for (const Payload& payload : payloads()) {
    SCOPED_TRACE(payload.name);
    const std::string envelope = SignedJSONService::signJSON(keyPair, payload.text);
    const CommandResult verified = joseVerify(*keyPair->getPublicKey(), envelope);
    EXPECT_EQ(verified.exitCode, 0);
    EXPECT_EQ(verified.output, payload.text);
  }
}

// Proves that the peer really checks: jose refuses our envelope once it is changed, and refuses
// it under another key.
TEST_F(SignedJSONInteropTest, JoseRejectsOurEnvelopeWhenChangedOrUnderAnotherKey) {
  const auto keyPair = core::KeyFactory::generateKeyPair(core::KeyFactory::kECP256);
  const std::string envelope = SignedJSONService::signJSON(keyPair, "original");
  jwstest::EncodedParts parts = jwstest::splitEnvelope(envelope);
  parts.payload = jwstest::encodeUrl("changed");
  EXPECT_NE(joseVerify(*keyPair->getPublicKey(), jwstest::joinEnvelope(parts)).exitCode, 0);
  const auto otherKey = core::KeyFactory::generateKeyPair(core::KeyFactory::kECP256);
  EXPECT_NE(joseVerify(*otherKey->getPublicKey(), envelope).exitCode, 0);
}

TEST_F(SignedJSONInteropTest, WeVerifyJoseEnvelopesWithTheirSigningTime) {
  const std::shared_ptr<core::IKeyPair> keyPair = makeForeignKey();
  ASSERT_NE(keyPair, nullptr);
  // Every payload at a present-day time, and the ends of the range on one of them (2^53 - 1 is
  // the largest integer that jose's JavaScript numbers carry exactly). Node starts slowly, hence
  // not the full product.
  struct Case {
    Payload payload;
    std::int64_t signingTime;
  };
  std::vector<Case> cases;
  for (const Payload& payload : payloads()) {
    cases.push_back({payload, 1700000000123});
  }
  cases.push_back({payloads().front(), 0});
  cases.push_back({payloads().front(), 9007199254740991});
  for (const auto& [payload, signingTime] : cases) {
    {
      SCOPED_TRACE(std::string(payload.name) + " at " + std::to_string(signingTime));
      writeFile(dir_ / "payload.bin", payload.text);
      const CommandResult signedByJose =
          jws({"sign", (dir_ / "pkcs8.pem").string(), (dir_ / "payload.bin").string(),
               std::to_string(signingTime)});
      ASSERT_EQ(signedByJose.exitCode, 0);

      const SignedJSONVerificationResult result =
          SignedJSONService::verifySignedJSON(keyPair->getPublicKey(), signedByJose.output);
      EXPECT_EQ(result.getBodyAsString(), payload.text);
      EXPECT_EQ(result.getSignatureTimeStamp().getRawValue(), signingTime);

      const auto otherKey = core::KeyFactory::generateKeyPair(core::KeyFactory::kECP256);
      EXPECT_THROW(
          SignedJSONService::verifySignedJSON(otherKey->getPublicKey(), signedByJose.output),
          exception::CryptoException);
    }
  }
}

// The same foreign key on our side: what we sign with a key parsed from PKCS#8, jose verifies
// with the public half that we export.
TEST_F(SignedJSONInteropTest, JoseVerifiesWhatWeSignWithAnImportedKey) {
  const std::shared_ptr<core::IKeyPair> keyPair = makeForeignKey();
  ASSERT_NE(keyPair, nullptr);
  const std::string envelope = SignedJSONService::signJSON(keyPair, "imported key");
  const CommandResult verified = joseVerify(*keyPair->getPublicKey(), envelope);
  EXPECT_EQ(verified.exitCode, 0);
  EXPECT_EQ(verified.output, "imported key");
}

}  // namespace
}  // namespace quarn::service
