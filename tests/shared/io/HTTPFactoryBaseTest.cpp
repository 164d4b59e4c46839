// The signed-JSON factory base: its steps, the four message sequences with their failure texts
// and order, and interoperability with the pinned `jose` (tests/tools/jws) in both directions.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "quarn/core/KeyFactory.h"
#include "quarn/exception/Exceptions.h"
#include "quarn/io/TestDirectory.h"
#include "quarn/io/proto/HTTPFactory.h"
#include "quarn/service/SignedJSONService.h"
#include "shared/exception/Exceptions.h"
#include "shared/io/HTTPFactoryBase.h"
#include "shared/io/JSONErrorObject.h"
#include "shared/io/TriggerJSONRequest.h"
#include "shared/io/TriggerJSONResponse.h"
#include "support/RequiredPeer.h"

namespace zrb::io {
namespace {

using quarn::core::KeyFactory;
using quarn::io::proto::HTTPFactory;
using quarn::io::proto::HTTPHeader;
using quarn::io::proto::HTTPMethod;
using quarn::service::SignedJSONService;

// Sent as the X-ZRB-Version header value and compared back verbatim.
constexpr const char* kVersion = "1.54.0-f96461e8";

// Exposes the four sequences, as the program's factories use them.
class TestFactory : public HTTPFactoryBase {
 public:
  using HTTPFactoryBase::HTTPFactoryBase;
  using HTTPFactoryBase::buildSignedResponse;
  using HTTPFactoryBase::createSignedRequest;
  using HTTPFactoryBase::readSignedRequest;
  using HTTPFactoryBase::readSignedResponse;
};

// Copies the characters into a Body one byte each, without a terminator.
HTTPFactoryBase::Body bytesOf(const std::string& text) {
  return HTTPFactoryBase::Body(text.begin(), text.end());
}

// The factory signs with `ours` and verifies incoming bodies with `peer`'s public key, so
// signedByPeer makes bodies it accepts, while bodies signed with `ours` fail verification.
class HTTPFactoryBaseTest : public ::testing::Test {
 protected:
  std::shared_ptr<quarn::core::IKeyPair> ours = KeyFactory::generateKeyPair(4);
  std::shared_ptr<quarn::core::IKeyPair> peer = KeyFactory::generateKeyPair(4);
  // Arguments: signing key pair, verification public key, version text and the key-less
  // verification flag, here off.
  TestFactory factory{ours, peer->getPublicKey(), kVersion, 0};
  HTTPFactoryBase::URLPtr url = HTTPFactory::parseURL("https://portal.example/service/x");

  // A fresh POST to url on each call, so header steps start from a request with no headers.
  HTTPFactoryBase::RequestPtr request() const {
    return HTTPFactory::createRequest(HTTPMethod::kPost, url);
  }
  // A response as received: status, content type, body.
  HTTPFactoryBase::ResponsePtr received(std::uint16_t status, const char* contentType) const {
    // The body is not set here; the read methods take it as a separate argument.
    auto response = HTTPFactory::createResponse(request());
    response->setStatusCode(status);
    if (contentType != nullptr) response->addHeader(HTTPHeader("Content-Type", contentType));
    return response;
  }
  std::string signedByPeer(const JSONObjectBase& document) const {
    return SignedJSONService::signJSON(peer, document.toText());
  }
};

// The key pair is checked before the public key, so with both missing the key-pair message wins. A
// missing public key is accepted only when key-less verification is on.
TEST_F(HTTPFactoryBaseTest, ConstructionChecksKeysInOrder) {
  struct Case {
    const char* name;
    bool keyPair;
    bool publicKey;
    int verifyWithoutKey;
    const char* error;  // null: accepted
  };
  const Case cases[] = {
      {"both missing", false, false, 0, "Signing key pair cannot be null"},
      {"no public key", true, false, 0, "Verification public key cannot be null"},
      {"no public key, key-less verification", true, false, 1, nullptr},
      {"both present", true, true, 0, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      TestFactory made(c.keyPair ? ours : nullptr, c.publicKey ? peer->getPublicKey() : nullptr,
                       kVersion, c.verifyWithoutKey);
      EXPECT_EQ(c.error, nullptr);
    } catch (const exception::IllegalArgumentException& e) {
      // ASSERT stops the case before EXPECT_STREQ could be handed a null expected text.
      ASSERT_NE(c.error, nullptr);
      EXPECT_STREQ(e.what(), c.error);
    }
  }
}

// joinURL inserts a slash only when the base does not end in one and both sides are non-empty; a
// leading slash on the path is kept, so "a/" plus "/c" gives "a//c".
TEST_F(HTTPFactoryBaseTest, JoinsUrlsWithOneSlash) {
  struct Case {
    const char* base;
    const char* path;
    const char* joined;
  };
  const Case cases[] = {{"a/b", "c", "a/b/c"}, {"a/b/", "c", "a/b/c"}, {"", "c", "c"},
                        {"a/b", "", "a/b"},    {"a/", "/c", "a//c"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.base) + " + " + c.path);
    EXPECT_EQ(HTTPFactoryBase::joinURL(c.base, c.path), c.joined);
  }
  EXPECT_EQ(HTTPFactoryBase::createURL(HTTPFactory::parseURL("https://p.example/base"), "v1/acl")
                ->toString(),
            "https://p.example/base/v1/acl");
  try {
    HTTPFactoryBase::createURL(nullptr, "x");
    ADD_FAILURE() << "accepted a null base";
  } catch (const exception::IllegalArgumentException& e) {
    EXPECT_STREQ(e.what(), "URL cannot be null");
  }
}

TEST_F(HTTPFactoryBaseTest, ContentTypeChecks) {
  struct Case {
    const char* contentType;  // null: no header
    const char* error;        // null: passes
  };
  // The check ignores case and anything after a semicolon, and the error shows the type
  // lower-cased, e.g. "Text/HTML" is reported as "text/html".
  const Case cases[] = {
      {"application/json", nullptr},
      {"APPLICATION/JSON", nullptr},
      {"Application/Json; charset=UTF-8", nullptr},
      {"text/plain", "HTTP request/response has invalid content type: text/plain"},
      {"Text/HTML", "HTTP request/response has invalid content type: text/html"},
      {nullptr, "HTTP request/response has no content type set"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.contentType ? c.contentType : "<none>");
    try {
      HTTPFactoryBase::checkContentType(received(200, c.contentType));
      EXPECT_EQ(c.error, nullptr);
    } catch (const exception::HTTPCommunicationException& e) {
      ASSERT_NE(c.error, nullptr);
      EXPECT_STREQ(e.what(), c.error);
    }
  }
  // A null response is an argument error, separate from a response that merely lacks the header.
  EXPECT_THROW(HTTPFactoryBase::checkContentType(nullptr), exception::IllegalArgumentException);
}

// An Accept header alone already makes addJSONContentHeaders refuse, and it then adds nothing: the
// count stays at one and Content-Type is still absent.
TEST_F(HTTPFactoryBaseTest, HeaderStepsRefuseDuplicatesAndAddNothing) {
  auto onlyAccept = request();
  onlyAccept->addHeader(HTTPHeader("Accept", "text/plain"));
  try {
    HTTPFactoryBase::addJSONContentHeaders(onlyAccept);
    ADD_FAILURE() << "accepted";
  } catch (const exception::IllegalStateException& e) {
    EXPECT_STREQ(e.what(), "Content type headers are already set");
  }
  EXPECT_EQ(onlyAccept->getHeaders().size(), 1u);
  EXPECT_FALSE(onlyAccept->hasHeader("Content-Type"));

  auto versioned = request();
  // The first call adds the header; the second must refuse.
  factory.addVersionHeader(versioned);
  try {
    factory.addVersionHeader(versioned);
    ADD_FAILURE() << "accepted";
  } catch (const exception::IllegalStateException& e) {
    EXPECT_STREQ(e.what(), "ZRB version header is already set");
  }
  EXPECT_THROW(HTTPFactoryBase::addJSONContentHeaders(nullptr),
               exception::IllegalArgumentException);
  EXPECT_THROW(factory.addVersionHeader(nullptr), exception::IllegalArgumentException);
}

// A signed request is a POST to the URL with JSON content and version headers, and its body
// verifies with our public key to exactly the document's text. A built response has status 200 and
// the two content headers but no version header.
TEST_F(HTTPFactoryBaseTest, SignedRequestsCarryAllThreeHeadersAndResponsesTwo) {
  const auto document = std::make_shared<TriggerJSONRequest>();
  const auto built = factory.createSignedRequest(url, document);
  EXPECT_EQ(built->getMethod(), "POST");
  EXPECT_EQ(built->getURL(), url);
  EXPECT_EQ(built->getHeader("Content-Type")->getFirstValue(), "application/json");
  EXPECT_EQ(built->getHeader("Accept")->getFirstValue(), "application/json");
  EXPECT_EQ(built->getHeader("X-ZRB-Version")->getFirstValue(), kVersion);
  const std::string body(built->getBody().begin(), built->getBody().end());
  EXPECT_EQ(SignedJSONService::verifySignedJSON(ours->getPublicKey(), body).getBodyAsString(),
            document->toText());

  const auto answer = factory.buildSignedResponse(built, std::make_shared<TriggerJSONResponse>());
  EXPECT_EQ(answer->getStatusCode(), 200);
  EXPECT_TRUE(answer->hasHeader("Content-Type"));
  EXPECT_TRUE(answer->hasHeader("Accept"));
  EXPECT_FALSE(answer->hasHeader("X-ZRB-Version"));
  EXPECT_EQ(answer->getHeaders().size(), 2u);

  struct Case {
    const char* name;
    bool url;
    bool document;
    const char* error;
  };
  // Each case leaves out just one argument and expects that argument's own message.
  for (const Case c : {Case{"no url", false, true, "Cannot create HTTP request when url is null"},
                       Case{"no document", true, false,
                            "Cannot create HTTP request when json request is null"}}) {
    SCOPED_TRACE(c.name);
    try {
      factory.createSignedRequest(c.url ? url : nullptr,
                                  c.document ? document : nullptr);
      ADD_FAILURE() << "accepted";
    } catch (const exception::IllegalArgumentException& e) {
      EXPECT_STREQ(e.what(), c.error);
    }
  }
  try {
    factory.buildSignedResponse(nullptr, std::make_shared<TriggerJSONResponse>());
    ADD_FAILURE();
  } catch (const exception::IllegalArgumentException& e) {
    EXPECT_STREQ(e.what(), "Cannot create HTTP response for a request when it is null");
  }
  try {
    factory.buildSignedResponse(built, nullptr);
    ADD_FAILURE();
  } catch (const exception::IllegalArgumentException& e) {
    EXPECT_STREQ(e.what(),
                 "Cannot create HTTP response for a request when json response data is null");
  }
}

// Which failure a response reading meets first: each case breaks every later check too, so a
// wrong order shows as the wrong failure.
TEST_F(HTTPFactoryBaseTest, ResponseReadingChecksInOrder) {
  JSONErrorObject error;
  error.setCode(7);
  error.setMessage("portal says no");
  const TriggerJSONResponse good;
  // Signed with our own key, so verification against the peer key fails.
  const std::string signedByUs = SignedJSONService::signJSON(ours, good.toText());
  // Listed in the order the checks run: status, content type, verification, error document,
  // parsing.
  enum class Expect { kStatus, kContentType, kVerification, kErrorDocument, kParsing, kSuccess };
  struct Case {
    const char* name;
    std::uint16_t status;
    const char* contentType;
    std::string body;
    Expect expect;
  };
  // e.g. "404, wrong type, unsigned" fails three checks but must report the status, which proves
  // the status check runs first.
  const Case cases[] = {
      {"404 with a valid body", 404, "application/json", signedByPeer(good), Expect::kStatus},
      {"404, wrong type, unsigned", 404, "text/plain", "junk", Expect::kStatus},
      {"wrong type, unsigned body", 200, "text/plain", "junk", Expect::kContentType},
      {"signed by another key", 200, "application/json", signedByUs, Expect::kVerification},
      {"not an envelope", 200, "application/json", good.toText(), Expect::kVerification},
      {"signed error document", 200, "application/json", signedByPeer(error),
       Expect::kErrorDocument},
      {"signed document of another type", 200, "application/json",
       signedByPeer(TriggerJSONRequest()), Expect::kParsing},
      {"signed expected document", 200, "application/json", signedByPeer(good), Expect::kSuccess},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto response = received(c.status, c.contentType);
    Expect got = Expect::kSuccess;
    try {
      const auto [document, result] =
          factory.readSignedResponse<TriggerJSONResponse>(response, bytesOf(c.body));
      EXPECT_TRUE(document->isSuccessful());
      // The signature time stamp comes from the verified envelope and must be positive.
      EXPECT_GT(result.getSignatureTimeStamp().getRawValue(), 0);
    } catch (const exception::HTTPCommunicationException& e) {
      // Status and content-type failures share one exception type, so the text decides which check
      // failed.
      got = std::string(e.what()).find("status code") != std::string::npos ? Expect::kStatus
                                                                           : Expect::kContentType;
      if (got == Expect::kStatus) {
        EXPECT_STREQ(e.what(), "HTTP response has error status code: 404");
      }
    } catch (const quarn::exception::CryptoException&) {
      // Verification failures, including a body that is plain JSON with no envelope, surface as
      // the platform's CryptoException.
      got = Expect::kVerification;
    } catch (const exception::JSONErrorException& e) {
      // A signed error document is raised with its code and message before any attempt to parse
      // the expected type.
      got = Expect::kErrorDocument;
      EXPECT_EQ(e.getCode(), 7u);
      EXPECT_EQ(e.getErrorMessage(), "portal says no");
    } catch (const exception::JSONParsingException&) {
      // A validly signed document of another type fails when parsed as TriggerJSONResponse.
      got = Expect::kParsing;
    }
    // Compared as int so gtest can print a mismatch.
    EXPECT_EQ(static_cast<int>(got), static_cast<int>(c.expect));
  }
  try {
    factory.readSignedResponse<TriggerJSONResponse>(nullptr, {});
    ADD_FAILURE();
  } catch (const exception::IllegalArgumentException& e) {
    EXPECT_STREQ(e.what(), "Cannot parse HTTP response when it is null");
  }
}

// getSignedMainObjectName verifies the body and returns its top-level name without parsing into a
// type. readSignedRequest skips the status and error-document checks.
TEST_F(HTTPFactoryBaseTest, RequestReadingAndRouting) {
  const TriggerJSONRequest trigger;
  auto incoming = request();
  incoming->addHeader(HTTPHeader("Content-Type", "application/json"));
  const auto body = bytesOf(signedByPeer(trigger));
  EXPECT_EQ(factory.getSignedMainObjectName(incoming, body), "triggerRequest");
  EXPECT_NE(factory.readSignedRequest<TriggerJSONRequest>(incoming, body), nullptr);
  // No status and no error-document check on requests: an error document is a parse failure.
  JSONErrorObject error;
  EXPECT_THROW(
      factory.readSignedRequest<TriggerJSONRequest>(incoming, bytesOf(signedByPeer(error))),
      exception::JSONParsingException);
  // Content type before verification.
  auto plain = request();
  plain->addHeader(HTTPHeader("Content-Type", "text/plain"));
  EXPECT_THROW(factory.readSignedRequest<TriggerJSONRequest>(plain, bytesOf("junk")),
               exception::HTTPCommunicationException);
  // The name lookup verifies too, so a body signed with our own key is refused.
  EXPECT_THROW(factory.getSignedMainObjectName(incoming, bytesOf(SignedJSONService::signJSON(
                                                             ours, trigger.toText()))),
               quarn::exception::CryptoException);
  try {
    factory.readSignedRequest<TriggerJSONRequest>(nullptr, body);
    ADD_FAILURE();
  } catch (const exception::IllegalArgumentException& e) {
    EXPECT_STREQ(e.what(), "Cannot parse HTTP request when it is null");
  }
}

// createErrorResponse signs a JSONErrorObject carrying the code and message with our key, and adds
// no version header.
TEST_F(HTTPFactoryBaseTest, ErrorResponseIsASignedErrorDocument) {
  const auto response = factory.createErrorResponse(request(), 401, "Unsupported request type");
  EXPECT_FALSE(response->hasHeader("X-ZRB-Version"));
  const std::string body(response->getBody().begin(), response->getBody().end());
  JSONErrorObject error;
  error.fromText(SignedJSONService::verifySignedJSON(ours->getPublicKey(), body).getBodyAsString());
  EXPECT_EQ(error.getCode(), 401u);
  EXPECT_EQ(error.getMessage(), "Unsupported request type");
  try {
    factory.createErrorResponse(nullptr, 1, "x");
    ADD_FAILURE();
  } catch (const exception::IllegalArgumentException& e) {
    EXPECT_STREQ(e.what(), "Cannot create error HTTP response for a request when it is null");
  }
}

// ---- jose, the independent JWS implementation.

std::string readFile(const std::string& path) {
  // Reads the whole file in binary mode; a missing file gives an empty string.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class JoseInteropTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // These tests need node on the path, checked with commandFound before any key is made.
    ZRB_REQUIRE_PEER(zrb::testing::commandFound("node"), "node");
    // openssl makes a P-256 EC key as PEM plus its public half; a fatal failure here stops the
    // test before its body runs.
    ASSERT_EQ(run("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out " +
                  dir.file("key.pem") + " && openssl pkey -in " + dir.file("key.pem") +
                  " -pubout -out " + dir.file("pub.pem")),
              0);
    const std::string pem = readFile(dir.file("key.pem"));
    // The PEM private key is read as PKCS#8 with an empty password.
    keyPair = KeyFactory::parsePKCS8KeyPair(quarn::base::SecureBytes(pem.begin(), pem.end()),
                                           quarn::base::SecureBytes(), quarn::core::IKeyPair::kPEM);
  }

  // Runs a shell command with a deadline; its standard output goes to `out` when given.
  int run(const std::string& command, const std::string& out = "") const {
    // The command runs under a 60-second timeout, and the redirect sits outside the quoted
    // command; the returned status is 0 on success.
    const std::string line = "timeout 60 sh -c '" + command + "'" + (out.empty() ? "" : " > " + out);
    return std::system(line.c_str());
  }
  std::string jws(const std::string& arguments) const {
    const std::string tool = std::string(ZRB_SOURCE_DIR) + "/tests/tools/jws/jws.mjs";
    // EXPECT is non-fatal, so whatever was written to jws.out is still returned.
    EXPECT_EQ(run("node " + tool + " " + arguments, dir.file("jws.out")), 0) << arguments;
    return readFile(dir.file("jws.out"));
  }

  quarn::io::testing::TestDirectory dir;
  std::shared_ptr<quarn::core::IKeyPair> keyPair;
};

TEST_F(JoseInteropTest, JoseVerifiesOurSignedRequestBody) {
  // The factory signs with the openssl key, so jose can verify with pub.pem and print the payload,
  // which must equal the document text exactly.
  TestFactory factory(keyPair, keyPair->getPublicKey(), kVersion, 0);
  const auto document = std::make_shared<TriggerJSONRequest>();
  const auto request =
      factory.createSignedRequest(HTTPFactory::parseURL("https://p.example/t"), document);
  std::ofstream(dir.file("envelope.json"), std::ios::binary)
      << std::string(request->getBody().begin(), request->getBody().end());
  EXPECT_EQ(jws("verify " + dir.file("pub.pem") + " " + dir.file("envelope.json")),
            document->toText());
}

TEST_F(JoseInteropTest, WeReadResponsesThatJoseSigned) {
  // The factory verifies with the openssl key's public half; its own fresh signing key is unused
  // here.
  TestFactory factory(KeyFactory::generateKeyPair(4), keyPair->getPublicKey(), kVersion, 0);
  const auto signedByJose = [&](const JSONObjectBase& document) {
    std::ofstream(dir.file("payload.json"), std::ios::binary) << document.toText();
    // The last argument given to jose's sign is what getSignatureTimeStamp later reports.
    return jws("sign " + dir.file("key.pem") + " " + dir.file("payload.json") + " 1765000000000");
  };
  auto response = HTTPFactory::createResponse(
      HTTPFactory::createRequest(HTTPMethod::kPost, HTTPFactory::parseURL("https://p.example/t")));
  // Lower-case charset parameter, accepted by the content-type check.
  response->addHeader(HTTPHeader("Content-Type", "application/json; charset=utf-8"));

  TriggerJSONResponse answer;
  // A failure answer is an ordinary document: it parses with isSuccessful false rather than
  // raising.
  answer.setFailure("portal busy");
  const auto [document, result] =
      factory.readSignedResponse<TriggerJSONResponse>(response, bytesOf(signedByJose(answer)));
  EXPECT_FALSE(document->isSuccessful());
  EXPECT_EQ(document->getMessage(), "portal busy");
  EXPECT_EQ(result.getSignatureTimeStamp().getRawValue(), 1765000000000);

  // An error document signed by jose must be raised as JSONErrorException with its code and
  // message.
  JSONErrorObject error;
  error.setCode(42);
  error.setMessage("gateway unknown");
  try {
    factory.readSignedResponse<TriggerJSONResponse>(response, bytesOf(signedByJose(error)));
    ADD_FAILURE() << "the error document was not raised";
  } catch (const exception::JSONErrorException& e) {
    EXPECT_EQ(e.getCode(), 42u);
    EXPECT_EQ(e.getErrorMessage(), "gateway unknown");
  }
}

}  // namespace
}  // namespace zrb::io
