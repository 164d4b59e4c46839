// The portal-facing endpoint on the wire: requests from the fake portal (jose), curl and openssl
// s_client, each answer verified with the gateway's key by jose or checked for its absence.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <cerrno>
#include <fstream>
#include <future>
#include <stdexcept>
#include <thread>

#include "GatewayTestSupport.h"
#include "PortalTestSupport.h"
#include "gateway/endpoint/KVRServerListener.h"
#include "gateway/retriever/ACLRetriever.h"
#include "quarn/service/SignedJSONService.h"

namespace zrb::core::testing {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kEndpointTimeout = 3000;

// Answers with the items asked for; asking for IO_LOG makes it fail.
std::shared_ptr<io::ZRBSystemInformation> provide(
    const std::shared_ptr<io::SystemInformationJSONRequest>& request) {
  const std::uint32_t flags = request->getRequestedInformation();
  if (flags & 8) throw std::runtime_error("provider fails");
  auto record = std::make_shared<io::ZRBSystemInformation>();
  record->setFlags(flags);
  record->setLog("the log");
  record->setCurrentUserCount(3);
  record->setVersion("1.54.0-f96461e8");
  record->setAclUpdatePeriodSeconds(3600);
  return record;
}

boost::json::value parsed(const std::string& text) {
  boost::system::error_code error;
  auto value = boost::json::parse(text, error);
  return error ? boost::json::value() : value;
}

// True once a connection to 127.0.0.1:`port` is refused, within the deadline.
bool waitUntilRefused(std::uint16_t port) {
  // Each round uses a fresh socket, because a socket whose connect has failed cannot be connected
  // again. The loop stops at kWait after the start.
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  while (std::chrono::steady_clock::now() < deadline) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int result = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    // errno is saved right after connect, because close could overwrite it.
    const int error = errno;
    ::close(fd);
    // Only a refusal ends the wait. A successful connect means the listener still listens, and any
    // other error may pass. Both retry 10 ms later, and false comes back once the deadline is
    // past.
    if (result != 0 && error == ECONNREFUSED) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// The ofstream temporary is flushed and closed at the end of the statement, so the file is
// complete before its path reaches curl or the shell.
std::string writeFile(const TempDir& dir, const std::string& name, const std::string& content) {
  const std::string path = dir.file(name);
  std::ofstream(path, std::ios::binary) << content;
  return path;
}

class KVRServerListenerTest : public ::testing::Test {
 protected:
  // linkLimit goes to PortalLink, and the patient subclass raises it. The listener gets the
  // gateway token, the HTTP configuration with kEndpointTimeout, the retriever, provide as the
  // system-information source, and port 0. The tests then reach the listener only through
  // getPort().
  explicit KVRServerListenerTest(std::uint32_t linkLimit = 2000)
      : link_(ids_, portal_.url(), linkLimit),
        retriever_(std::make_shared<ACLRetriever>(*link_.configuration, nullptr, nullptr, "", "",
                                                  std::nullopt)),
        listener_(std::make_unique<KVRServerListener>(
            ids_.gateway.token,
            KVRHTTPConfiguration(link_.context, link_.io, link_.client, link_.factory,
                                 kEndpointTimeout),
            retriever_, provide, 0)) {}

  // With default SendOptions this sends a signed trigger, which ShuttingDown and the patient test
  // rely on.
  EndpointAnswer send(const SendOptions& options = {}) {
    return sendToGateway(dir_, ids_, listener_->getPort(), options);
  }
  // curl posts the file; gives the status and the payload of the signed answer ("" if none).
  std::pair<int, std::string> curl(const std::string& bodyFile, const std::string& contentType) {
    // curl's -w appends a newline and the HTTP code after the body. The last newline in the output
    // therefore splits them: "<envelope>\n400" gives status 400 and body "<envelope>".
    std::string output;
    const int status = quarn::secureio::testing::runProgram(
        {"curl", "-sS", "--noproxy", "*", "--cacert", ids_.gateway.certificatePath, "-H",
         "Content-Type: " + contentType, "--data-binary", "@" + bodyFile, "-w", "\n%{http_code}",
         "https://127.0.0.1:" + std::to_string(listener_->getPort()) + "/"},
        &output);
    // A nonzero curl exit means curl itself failed, for example at TLS or connect. The output is
    // printed to show why.
    EXPECT_EQ(status, 0) << output;
    const std::size_t split = output.rfind('\n');
    if (split == std::string::npos) return {0, ""};
    const std::string body = output.substr(0, split);
    // The body is verified with the gateway certificate's public key. A body that does not verify,
    // or a status that stoi cannot read, fails the test and yields {0, ""}.
    try {
      return {std::stoi(output.substr(split + 1)),
              quarn::service::SignedJSONService::verifySignedJSON(
                  ids_.gateway.certificate->getPublicKey(), body)
                  .getBodyAsString()};
    } catch (const std::exception& e) {
      ADD_FAILURE() << "unsigned answer: " << body << " (" << e.what() << ")";
      return {0, ""};
    }
  }
  // openssl s_client sends the bytes and reads until the gateway closes; gives what came back.
  std::string rawExchange(const std::string& bytes) {
    // s_client reads the request from standard input, so the bytes go through a file. -quiet,
    // -verify_quiet and the discarded stderr keep the handshake report out, leaving only the bytes
    // the gateway sent. The exit status is not checked.
    const std::string file = writeFile(dir_, "raw-request", bytes);
    std::string output;
    quarn::secureio::testing::runProgram(
        {"sh", "-c",
         "openssl s_client -quiet -verify_quiet -connect 127.0.0.1:" +
             std::to_string(listener_->getPort()) + " < " + file + " 2>/dev/null"},
        &output);
    return output;
  }
  // A signed trigger envelope, made by the fake portal.
  std::string envelope(const std::string& name) {
    // The fake portal saves the signed envelope it sent, and the whole file is read back as bytes.
    // The envelope is sent once more later in a raw request, where it is accepted because the
    // first send was refused.
    SendOptions options;
    options.saveEnvelope = dir_.file(name);
    options.contentType = "text/plain";  // refused, so nothing runs and the envelope stays new
    EXPECT_EQ(send(options).status, 400);
    std::ifstream in(options.saveEnvelope, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // The Content-Length is exact, so two of these joined form two complete back-to-back requests on
  // one connection.
  static std::string request(const std::string& body) {
    return "POST / HTTP/1.1\r\nHost: gateway\r\nContent-Type: application/json\r\n"
           "Content-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
  }
  // The same request with spaces after the envelope, `total` bytes in all.
  static std::string requestOfSize(const std::string& signedBody, std::size_t total) {
    // request(body) is rebuilt on each pass because Content-Length grows with the body. Near 64
    // KiB the length stays five digits, so each space adds one byte and totals like 65536 or 65537
    // are reached exactly.
    std::string body = signedBody;
    while (request(body).size() < total) body += ' ';
    return request(body);
  }

  // Members are built in declaration order: ids_ needs dir_, portal_ needs both, and link_ in the
  // constructor uses portal_.url(). Reordering these fields would use members before they exist.
  TempDir dir_;
  PortalIdentities ids_{dir_};
  FakePortal portal_{dir_, ids_};
  PortalLink link_;
  std::shared_ptr<ACLRetriever> retriever_;
  std::unique_ptr<KVRServerListener> listener_;
};

// This is the single answer for anything not taken as a valid signed request: wrong content type,
// a foreign key, a signing time out of range, or a replay. Code 401 sits inside an HTTP 400.
const boost::json::value kUnparsable =
    boost::json::parse(R"({"error":{"code":401,"message":"Unable to parse JSON main object"}})");

TEST_F(KVRServerListenerTest, AnswersEveryKindOfRequestAsItShould) {
  // status, answer and fetches have no defaults, so every case spells them out.
  struct Case {
    const char* name;
    std::string document;
    std::string contentType = "application/json";
    std::int64_t sigtOffsetMs = 0;
    bool stranger = false;
    std::string portal = "{}";
    int status;
    std::string answer;
    bool fetches;  // whether the portal saw an ACL request
  };
  const std::string trigger = R"({"triggerRequest":{"version":3}})";
  // The signing-time cases bracket the accepted skew: 4 minutes in the past passes, while 6
  // minutes either way is refused.
  const Case cases[] = {
      {"trigger", trigger, "application/json", 0, false, "{}", 200,
       R"({"triggerResponse":{"version":2,"success":true,"message":"OK"}})", true},
      {"trigger with a key subset",
       R"({"triggerRequest":{"version":3,"publicKeySubset":[")" + userKey(ids_.stranger) + R"("]}})",
       "application/json", 0, false, "{}", 200,
       R"({"triggerResponse":{"version":2,"success":true,"message":"OK"}})", true},
      {"trigger whose fetch fails", trigger, "application/json", 0, false,
       R"({"success":false,"message":"not now"})", 200,
       R"({"triggerResponse":{"version":2,"success":false,)"
       R"("message":"received not successful ACL response with message: not now"}})",
       true},
      {"trigger version 4", R"({"triggerRequest":{"version":4}})", "application/json", 0, false,
       "{}", 400,
       R"({"triggerResponse":{"version":2,"success":false,)"
       R"("message":"Unsupported version received: 4"}})",
       false},
      {"system information", R"({"systemInformationRequest":{"version":1,)"
                             R"("content":["ZRB_VERSION","CURRENT_USER_COUNT","NO_SUCH_ITEM"]}})",
       "application/json", 0, false, "{}", 200,
       R"({"systemInformationResponse":{"version":2,"success":true,"message":"OK",)"
       R"("systemInformation":{"CURRENT_USER_COUNT":3,"ZRB_VERSION":"1.54.0-f96461e8"}}})",
       false},
      {"system information version 2",
       R"({"systemInformationRequest":{"version":2,"content":[]}})", "application/json", 0,
       false, "{}", 400,
       R"({"systemInformationResponse":{"version":2,"success":false,)"
       R"("message":"Unsupported version received: 2","systemInformation":{}}})",
       false},
      {"system information that fails",
       R"({"systemInformationRequest":{"version":1,"content":["IO_LOG"]}})", "application/json",
       0, false, "{}", 400,
       R"({"systemInformationResponse":{"version":2,"success":false,)"
       R"("message":"Rejected connection","systemInformation":{}}})",
       false},
      {"unsupported request type", R"({"aclRequest":{"version":2}})", "application/json", 0,
       false, "{}", 400, R"({"error":{"code":401,"message":"Unsupported request type"}})", false},
      {"wrong content type", trigger, "text/plain", 0, false, "{}", 400,
       boost::json::serialize(kUnparsable), false},
      {"signed by another key", trigger, "application/json", 0, true, "{}", 400,
       boost::json::serialize(kUnparsable), false},
      {"signed 6 minutes ahead", trigger, "application/json", 6 * 60000, false, "{}", 400,
       boost::json::serialize(kUnparsable), false},
      {"signed 6 minutes ago", trigger, "application/json", -6 * 60000, false, "{}", 400,
       boost::json::serialize(kUnparsable), false},
      {"signed 4 minutes ago", trigger, "application/json", -4 * 60000, false, "{}", 200,
       R"({"triggerResponse":{"version":2,"success":true,"message":"OK"}})", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // This sets what the fake portal replies to the next ACL fetch, so a failing fetch yields a
    // 200 answer with success false and the portal's message.
    portal_.answer(c.portal);
    SendOptions options;
    options.document = c.document;
    options.contentType = c.contentType;
    options.sigtOffsetMs = c.sigtOffsetMs;
    options.signWithStranger = c.stranger;
    const EndpointAnswer answer = send(options);
    EXPECT_EQ(answer.status, c.status);
    // Comparing parsed JSON ignores key order and spacing. parsed turns an empty or broken payload
    // into null, so a missing answer fails the expectation without throwing.
    EXPECT_EQ(parsed(answer.verified), parsed(c.answer)) << answer.verified << answer.body;
    if (c.fetches) {
      EXPECT_TRUE(portal_.nextACLRequest(kWait));
    } else {
      // Cases that should not fetch allow 200 ms for a stray ACL request to show up.
      EXPECT_FALSE(portal_.nextACLRequest(200ms));
    }
  }
}

TEST_F(KVRServerListenerTest, ARequestIsAcceptedOnceEvenWithItsSignatureReencoded) {
  portal_.answer("{}");
  SendOptions options;
  options.saveEnvelope = dir_.file("trigger.jws");
  EXPECT_EQ(send(options).status, 200);
  ASSERT_TRUE(portal_.nextACLRequest(kWait));
  // malleate writes a copy of the accepted envelope with its signature re-encoded. The guard must
  // still recognize it as the same request.
  malleate(options.saveEnvelope, dir_.file("reencoded.jws"));
  LogCapture log;
  for (const char* file : {"trigger.jws", "reencoded.jws"}) {
    SCOPED_TRACE(file);
    const auto [status, payload] = curl(dir_.file(file), "application/json");
    EXPECT_EQ(status, 400);
    EXPECT_EQ(parsed(payload), kUnparsable);
  }
  // One replay refusal is logged per file, and neither copy reaches the portal.
  EXPECT_EQ(log.count("signed request was already accepted"), 2u);
  EXPECT_FALSE(portal_.nextACLRequest(200ms));
}

TEST_F(KVRServerListenerTest, CurlWithoutAJSONContentTypeGetsTheSignedErrorDocument) {
  // The body is not even an envelope, yet the error still comes signed, or curl() would report an
  // unsigned answer.
  const std::string file = writeFile(dir_, "plain", "{}");
  const auto [status, payload] = curl(file, "text/plain");
  EXPECT_EQ(status, 400);
  EXPECT_EQ(parsed(payload), kUnparsable);
}

TEST_F(KVRServerListenerTest, OneRequestOfAtMost64KiBPerConnection) {
  portal_.answer("{}");
  struct Case {
    const char* name;
    std::string bytes;
    std::size_t answers;
    const char* logged;  // "" for nothing in particular
  };
  // Each envelope() call is refused once, so each file name holds a fresh envelope. The 65536
  // versus 65537 cases show that the limit counts headers and body together.
  const Case cases[] = {
      {"65536 bytes", requestOfSize(envelope("a.jws"), 65536), 1, ""},
      {"65537 bytes", requestOfSize(envelope("b.jws"), 65537), 0,
       "Error on read KVR request: max readable quantity exceeded"},
      {"a second request behind the first",
       request(envelope("c.jws")) + request(envelope("d.jws")), 1, ""},
      {"a request that never ends", request(envelope("e.jws")).substr(0, 100), 0,
       "Error on read KVR request: "},
      {"bytes that are no HTTP", "NOT HTTP AT ALL\r\n\r\n", 0,
       "KVR request parsing aborted with error: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    const std::string output = rawExchange(c.bytes);
    std::size_t answers = 0;
    // Counting starts only at a "HTTP/1.1 200 " and then counts every later status line. An error
    // answer alone counts 0, and two answers after an initial 200 count 2.
    for (std::size_t at = output.find("HTTP/1.1 200 "); at != std::string::npos;
         at = output.find("HTTP/1.1 ", at + 1)) {
      ++answers;
    }
    EXPECT_EQ(answers, c.answers) << output;
    if (*c.logged) {
      // A connection cut by its time limit is closed before its handler logs why.
      EXPECT_TRUE(log.waitFor(c.logged));
      // Exactly one log line per connection, including when a second request is queued behind the
      // first.
      EXPECT_EQ(log.count(c.logged), 1u);
    }
  }
}

// The portal link's limit is longer than any wait here: the held request ends when the portal
// releases it, however long the other request took to arrive.
class KVRServerListenerPatientLinkTest : public KVRServerListenerTest {
 protected:
  // Twice kWait in milliseconds, so the link never gives up while the test is waiting.
  KVRServerListenerPatientLinkTest()
      : KVRServerListenerTest(static_cast<std::uint32_t>((2 * kWait).count())) {}
};

TEST_F(KVRServerListenerPatientLinkTest, ATriggerThatWaitsForThePortalStarvesNoOtherRequest) {
  // The portal holds this fetch. The trigger is sent on another thread, and the test goes on only
  // once the portal has seen the ACL request.
  portal_.answer(R"({"noAnswer":true})");
  auto pending = std::async(std::launch::async, [this] { return send(); });
  ASSERT_TRUE(portal_.nextACLRequest(kWait));

  SendOptions information;
  information.document = R"({"systemInformationRequest":{"version":1,"content":["LOG"]}})";
  const EndpointAnswer answer = send(information);
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(parsed(answer.verified).at("systemInformationResponse").at("systemInformation"),
            parsed(R"({"LOG":"the log"})"));
  // wait_for(0s) checks without blocking that the trigger is still held.
  EXPECT_EQ(pending.wait_for(0s), std::future_status::timeout);

  // Once the portal answers, the trigger ends with that answer.
  portal_.answer("{}");
  // The answer is set before the release, so the held fetch gets "{}" and the trigger reports
  // success.
  portal_.release();
  const EndpointAnswer triggered = pending.get();
  EXPECT_EQ(triggered.status, 200);
  EXPECT_EQ(parsed(triggered.verified),
            parsed(R"({"triggerResponse":{"version":2,"success":true,"message":"OK"}})"));
}

TEST_F(KVRServerListenerTest, ShuttingDown) {
  // After the fixture's handle to the retriever is dropped, a trigger gets a signed failure with
  // status 200, and no fetch is made.
  retriever_.reset();
  const EndpointAnswer late = send();
  EXPECT_EQ(late.status, 200);
  EXPECT_EQ(parsed(late.verified),
            parsed(R"({"triggerResponse":{"version":2,"success":false,)"
                   R"("message":"KVR server already shutting down"}})"));
  EXPECT_FALSE(portal_.nextACLRequest(200ms));

  listener_->stop();
  // The listening socket closes on the server's own thread, and until then a child started now
  // would inherit it (the sockets are not close-on-exec).
  ASSERT_TRUE(waitUntilRefused(listener_->getPort()));
  const EndpointAnswer refused = send();
  // A refused connect yields status 0 and an ECONNREFUSED note in closed.
  EXPECT_EQ(refused.status, 0);
  EXPECT_NE(refused.closed.find("ECONNREFUSED"), std::string::npos) << refused.closed;
}

}  // namespace
}  // namespace zrb::core::testing
