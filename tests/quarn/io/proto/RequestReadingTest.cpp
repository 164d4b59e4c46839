// Request reading on the server side over real TCP on 127.0.0.2: curl as the independent client,
// and raw bytes from a plain socket for what curl would never send.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>

#include "RequestReadingServer.h"
#include "support/RequiredPeer.h"

namespace quarn::io::proto::testing {
namespace {

// Bounds every wait on the server, in poll and in curl, so a server that hangs fails the test
// instead of blocking it.
constexpr int kTimeoutMs = 30000;

// Sends `request` in pieces of `piece` bytes, then reads until the server closes; gives what it
// sent back (empty: closed without an answer).
std::string exchange(std::uint16_t port, const std::string& request, std::size_t piece) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  ::inet_pton(AF_INET, "127.0.0.2", &addr.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    ADD_FAILURE() << "cannot connect";
    return "";
  }
  for (std::size_t i = 0; i < request.size(); i += piece) {
    const std::size_t n = std::min(piece, request.size() - i);
    // The server may close early (over the cap); later sends then fail, which is expected.
    if (::send(fd, request.data() + i, n, MSG_NOSIGNAL) != static_cast<ssize_t>(n)) break;
  }
  std::string answer;
  char buffer[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, kTimeoutMs) != 1) {
      ADD_FAILURE() << "no answer and no close within the deadline";
      break;
    }
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    // Zero means the server closed and a negative value is an error; both end the answer.
    if (n <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return answer;
}

std::string post(std::size_t bodySize) {
  return "POST /t HTTP/1.1\r\nHost: g\r\nContent-Length: " + std::to_string(bodySize) +
         "\r\n\r\n" + std::string(bodySize, 'x');
}

// A request of exactly `total` bytes.
std::string postOfTotalSize(std::size_t total) {
  // A longer body has more digits in its Content-Length, so this starts too high and steps down:
  // post(0) is 48 bytes, 65536 - 48 = 65488 gives 65540 bytes, and four steps down, 65484 gives
  // exactly 65536.
  std::size_t body = total - post(0).size();
  while (post(body).size() > total) --body;
  return post(body);
}

TEST(RequestReadingTest, RawRequestsInPiecesUpToTheCap) {
  RequestReadingServer server;
  struct Case {
    const char* name;
    std::string request;
    std::size_t piece;
    const char* answerStart;  // empty: closed without an answer
  };
  // The two 65536-byte cases succeed and 65537 closes without an answer, so the server's cap
  // counts every byte of the request and is inclusive.
  const Case cases[] = {
      {"65536 bytes in 1000-byte pieces", postOfTotalSize(65536), 1000, "HTTP/1.1 200"},
      {"65536 bytes at once", postOfTotalSize(65536), 65536, "HTTP/1.1 200"},
      {"65537 bytes", postOfTotalSize(65537), 1000, ""},
      {"small request byte by byte", post(5), 1, "HTTP/1.1 200"},
      {"malformed request line", "GARBAGE\r\n\r\n", 100, "HTTP/1.1 400"},
      {"bad header syntax", "POST /t HTTP/1.1\r\nBad Header: 1\r\n\r\n", 100, "HTTP/1.1 400"},
      {"chunked body",
       "POST /c HTTP/1.1\r\nHost: g\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", 7,
       "HTTP/1.1 200"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The case table relies on the helper hitting the size exactly, which stepping down alone does
    // not guarantee for every total.
    ASSERT_EQ(postOfTotalSize(65536).size(), 65536u);
    const std::string answer = exchange(server.port(), c.request, c.piece);
    // rfind at position 0 tests for a prefix; an empty prefix always matches, hence the separate
    // check that the answer is really empty.
    EXPECT_EQ(answer.rfind(c.answerStart, 0), 0u) << answer.substr(0, 200);
    if (std::string(c.answerStart).empty()) {
      EXPECT_TRUE(answer.empty());
    }
  }
}

TEST(RequestReadingTest, BodyShorterThanItsLengthGetsNoSuccess) {
  RequestReadingServer server;
  const std::string full = post(100);
  // The client stops sending half-way and closes its side: the request never completes.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(server.port());
  ::inet_pton(AF_INET, "127.0.0.2", &addr.sin_addr);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // The request goes out 50 bytes short of its announced body.
  ASSERT_EQ(::send(fd, full.data(), full.size() - 50, MSG_NOSIGNAL),
            static_cast<ssize_t>(full.size() - 50));
  ::shutdown(fd, SHUT_WR);
  std::string answer;
  char buffer[4096];
  pollfd p{fd, POLLIN, 0};
  // The loop ends on a timeout, a close or an error.
  while (::poll(&p, 1, kTimeoutMs) == 1) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  EXPECT_EQ(answer.find("HTTP/1.1 200"), std::string::npos) << answer;
}

TEST(RequestReadingTest, PipelinedSecondRequestIsIgnoredAfterTheAnswer) {
  RequestReadingServer server;
  // Both requests go out in a single send, so the second arrives together with the first.
  const std::string two = post(3) + "POST /second HTTP/1.1\r\nHost: g\r\nContent-Length: 0\r\n\r\n";
  const std::string answer = exchange(server.port(), two, two.size());
  EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u);
  EXPECT_NE(answer.find("POST /t 3"), std::string::npos);
  EXPECT_EQ(answer.find("/second"), std::string::npos);
  // No "HTTP/1.1" after the start means one status line only: the second request never got an
  // answer.
  EXPECT_EQ(answer.find("HTTP/1.1", 1), std::string::npos);
}

// curl: the independent client. Gives curl's status line code and the body.
struct CurlResult {
  std::string code;
  std::string body;
};

CurlResult curl(std::uint16_t port, const std::vector<std::string>& options,
                const std::string& bodyFile) {
  const std::string out = bodyFile + ".out";
  // -o sends the body to a file and -w prints only the status code on stdout, read back through
  // the pipe; an empty Expect header stops curl from waiting for 100 Continue before sending the
  // body.
  std::string command = "curl -s --max-time 30 -o '" + out + "' -w '%{http_code}' -H 'Expect:'";
  for (const auto& option : options) command += " " + option;
  command += " --data-binary @'" + bodyFile + "' http://127.0.0.2:" + std::to_string(port) +
             "/curl/path";
  // The command runs through the shell, which is why the file paths are wrapped in single quotes.
  FILE* pipe = ::popen(command.c_str(), "r");
  CurlResult result;
  char buffer[64];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.code.append(buffer, n);
  ::pclose(pipe);
  std::ifstream in(out, std::ios::binary);
  result.body.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return result;
}

TEST(RequestReadingTest, CurlRequests) {
  ZRB_REQUIRE_PEER(zrb::testing::commandFound("curl"), "curl");
  RequestReadingServer server;
  const std::string dir = ::testing::TempDir();
  struct Case {
    const char* name;
    std::size_t bodySize;
    std::vector<std::string> options;
    const char* code;
  };
  const Case cases[] = {
      {"POST with a body", 20000, {}, "200"},
      {"chunked POST", 30000, {"-H 'Transfer-Encoding: chunked'"}, "200"},
      // The announced length is refused before the body is read.
      {"body over the cap", 70000, {}, "400"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = dir + "/curl-body-" + std::to_string(c.bodySize);
    std::ofstream(file, std::ios::binary) << std::string(c.bodySize, 'q');
    const auto result = curl(server.port(), c.options, file);
    EXPECT_EQ(result.code, c.code);
    if (std::string(c.code) == "200") {
      EXPECT_EQ(result.body, "POST /curl/path " + std::to_string(c.bodySize) + "\n" +
                                 std::string(c.bodySize, 'q'));
    } else {
      // A 70000-byte Content-Length passes the parser's body limit, so the 400 carries answer()'s
      // prefix in front of the parser's own message.
      EXPECT_EQ(result.body, "parsing failed: HTTP request parsing failed: body limit exceeded");
    }
  }
}

}  // namespace
}  // namespace quarn::io::proto::testing
