// zrb-gatewayd's portal-facing endpoint against peers that try to hold it or make it work hard,
// each one openssl s_client fed by a shell: a request dripped a byte at a time is cut at the
// endpoint's time limit, a request of thousands of header fields is refused at once, and what a
// request says goes to the log escaped.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <string>

#include "DaemonSite.h"
#include "support/ProgramRun.h"

namespace zrb::core::testing {
namespace {

using namespace std::chrono_literals;

// The endpoint's read and write limit in these tests: short, so that a cut comes soon, and long
// enough for a handshake on a loaded machine.
constexpr const char* kEndpointLimit = "3000";

// openssl s_client to the portal endpoint with standard input from `feeder` (shell text); the
// pipeline ends when the gateway closes the connection (s_client -quiet waits past the end of
// its input for that). Prints "ended" at its end.
std::string endpointClient(const DaemonSite& site, const std::string& feeder) {
  return "(" + feeder + ") | openssl s_client -quiet -verify_quiet -connect 127.0.0.1:" +
         std::to_string(site.port() + 1) + " >/dev/null 2>&1; echo ended";
}

class PortalEndpointAbuse : public ::testing::Test {
 protected:
  PortalEndpointAbuse() {
    site.writeConfig({{"KVRReadWriteTimeoutInMilliseconds", kEndpointLimit}});
    daemon = site.start();
  }

  DaemonSite site;
  std::unique_ptr<DaemonProcess> daemon;
};

TEST_F(PortalEndpointAbuse, ARequestDrippedByteByByteIsCutAtTheLimitFromItsFirstByte) {
  ASSERT_TRUE(daemon->waitUntilRunning());
  // A byte every 50 ms, far within the limit of each read, for up to a minute: only a limit on
  // the whole request ends it.
  const std::string feeder =
      "printf 'POST / HTTP/1.1\\r\\nHost: g\\r\\nX-Drip: '; i=0; "
      "while [ $i -lt 1200 ]; do printf a || exit 0; sleep 0.05; i=$((i+1)); done";
  auto drip = std::async(std::launch::async, [&] {
    return zrb::testing::runProgram("/bin/sh", {"-c", endpointClient(site, feeder)}, site.path(),
                                    180s);
  });
  EXPECT_TRUE(daemon->waitForLine(std::string("Error on read KVR request: request not complete "
                                              "within ") +
                                  kEndpointLimit + " ms of its start"))
      << ::testing::PrintToString(daemon->texts());
  // The connection is closed: the client ends long before its drip would have.
  ASSERT_EQ(drip.wait_for(kDaemonWait), std::future_status::ready);
  const auto result = drip.get();
  EXPECT_FALSE(result.timedOut);
  EXPECT_EQ(result.out, "ended\n");
  // The endpoint goes on serving.
  EXPECT_EQ(daemon->count("Error in handshake"), 0u);
  stopDaemon(*daemon);
}

TEST_F(PortalEndpointAbuse, ARequestOfThousandsOfHeaderFieldsIsRefusedAtOnce) {
  ASSERT_TRUE(daemon->waitUntilRunning());
  // 10,000 distinct fields of three-character names and empty values: under 64 KiB in all.
  std::string bomb = "POST / HTTP/1.1\r\nHost: g\r\n";
  const char digits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (int i = 0; i < 10000; ++i) {
    bomb += digits[i % 36];
    bomb += digits[(i / 36) % 36];
    bomb += digits[i / (36 * 36)];
    bomb += ":\r\n";
  }
  bomb += "Content-Type: application/json\r\nContent-Length: 2\r\n\r\n{}";
  ASSERT_LT(bomb.size(), 65536u);
  const std::string file = site.file("bomb.txt");
  std::ofstream(file, std::ios::binary) << bomb;
  // s_client -quiet waits past the end of its input: only the gateway's close ends it.
  const auto result = zrb::testing::runProgram(
      "/bin/sh", {"-c", endpointClient(site, "cat " + file)}, site.path(), 180s);
  EXPECT_FALSE(result.timedOut);
  EXPECT_TRUE(
      daemon->waitForLine("KVR request parsing aborted with error: HTTP request parsing "
                          "failed: more than 100 header fields"))
      << ::testing::PrintToString(daemon->texts());
  // Refused before any routing: no answer was signed for it.
  EXPECT_EQ(daemon->count("std::exception during parsing request body"), 0u);
  stopDaemon(*daemon);
}

TEST_F(PortalEndpointAbuse, TheReceivedContentTypeIsLoggedEscapedAndCut) {
  ASSERT_TRUE(daemon->waitUntilRunning());
  struct Case {
    const char* name;
    std::string contentType;
    std::string logged;
  };
  const std::string longType(400, 'x');
  const Case cases[] = {
      {"a tab and bytes above ASCII", "te\txt/\xff\xfeplain", "te\\x09xt/\\xff\\xfeplain"},
      // The message quotes the type after 48 bytes of its own; the log keeps 320 in all.
      {"a long type", longType,
       std::string(320 - 48, 'x') + "...[cut, " + std::to_string(48 + longType.size()) + " bytes]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string request = "POST / HTTP/1.1\r\nHost: g\r\nContent-Type: " + c.contentType +
                                "\r\nContent-Length: 2\r\n\r\n{}";
    const std::string file = site.file("request.txt");
    std::ofstream(file, std::ios::binary | std::ios::trunc) << request;
    const auto result = zrb::testing::runProgram(
        "/bin/sh", {"-c", endpointClient(site, "cat " + file)}, site.path(), 180s);
    EXPECT_FALSE(result.timedOut);
    EXPECT_TRUE(daemon->waitForLine(
        "std::exception during parsing request body: HTTP request/response has invalid content "
        "type: " +
        c.logged))
        << ::testing::PrintToString(daemon->texts());
  }
  stopDaemon(*daemon);
}

}  // namespace
}  // namespace zrb::core::testing
