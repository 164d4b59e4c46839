// The request parser on bytes handed over in pieces, with no network.

#include <gtest/gtest.h>

#include "RequestRecorder.h"
#include "quarn/io/proto/HTTPFactory.h"
#include "quarn/io/proto/HTTPRequestParser.h"

namespace quarn::io::proto {
namespace {

using testing::RequestRecorder;

// Each Outcome has its own recorder and a parser wired to it, so the cases share no state; the
// recorder must be declared first because the parser's initializer reads it.
struct Outcome {
  std::shared_ptr<RequestRecorder> recorder = std::make_shared<RequestRecorder>();
  std::shared_ptr<IHTTPParser> parser = HTTPFactory::requestParser(recorder);
};

// Feeds `text` in pieces of `piece` bytes, then, when `end` is set, the end of input.
Outcome feed(const std::string& text, std::size_t piece, bool end) {
  Outcome outcome;
  // Text of 12 bytes in pieces of 5 gives parse calls of 5, 5 and 2 bytes; substr clips the last
  // piece to what is left.
  for (std::size_t i = 0; i < text.size(); i += piece) {
    outcome.parser->parse(base::BytesView::fromString(std::string_view(text).substr(i, piece)));
  }
  // Without endOfInput an incomplete request simply waits; with it the parser must settle, which
  // is how the truncated cases are turned into failures.
  if (end) outcome.parser->endOfInput();
  return outcome;
}

// The Content-Length of 11 matches the 11 bytes of {"a":"xyz"}, so this request completes exactly
// at its last byte.
const std::string kPost =
    "POST /service/corvath/v1/acl HTTP/1.1\r\nHost: g\r\nContent-Type: application/json\r\n"
    "Content-Length: 11\r\n\r\n{\"a\":\"xyz\"}";

TEST(HTTPRequestParserTest, CompleteRequestsInAnyPieces) {
  struct Case {
    const char* name;
    std::string text;
    std::string body;
  };
  // In the chunked case the chunk sizes 4 and 3 give {"a" and :1}, the ";ext=1" chunk extension is
  // skipped, and the zero chunk ends the body.
  const Case cases[] = {
      {"length-delimited body", kPost, "{\"a\":\"xyz\"}"},
      {"chunked body",
       "POST /x HTTP/1.1\r\nHost: g\r\nTransfer-Encoding: chunked\r\n\r\n"
       "4\r\n{\"a\"\r\n3;ext=1\r\n:1}\r\n0\r\n\r\n",
       "{\"a\":1}"},
      {"no body", "GET /status HTTP/1.1\r\nHost: g\r\n\r\n", ""},
      // Byte by byte, this once tripped an assertion inside Beast (see BeastFeeding.h).
      {"chunked body that is only the last chunk",
       "POST /x HTTP/1.1\r\nHost: g\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", ""},
  };
  for (const auto& c : cases) {
    // Each case runs byte by byte, in pieces of 5, and all at once; the result must not depend on
    // where the pieces split.
    for (const std::size_t piece : {std::size_t{1}, std::size_t{5}, c.text.size()}) {
      SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
      const auto outcome = feed(c.text, piece, false);
      ASSERT_TRUE(outcome.parser->isComplete());
      ASSERT_FALSE(outcome.parser->hasFailed()) << outcome.recorder->failure;
      ASSERT_NE(outcome.recorder->request, nullptr);
      EXPECT_EQ(outcome.recorder->body, c.body);
      // Exactly one outcome and one header callback per request, and once complete the parser
      // wants no more bytes.
      EXPECT_EQ(outcome.recorder->outcomes, 1);
      EXPECT_EQ(outcome.recorder->headers, 1);
      EXPECT_EQ(outcome.parser->getBytesWanted(), 0u);
    }
  }
}

TEST(HTTPRequestParserTest, MalformedOrIncompleteRequestsFail) {
  struct Case {
    const char* name;
    std::string text;
  };
  const Case cases[] = {
      {"request line without version", "POST /x\r\nHost: g\r\n\r\n"},
      {"garbage request line", "\x16\x03\x01\x02\x00 hello\r\n\r\n"},
      {"space in header name", "POST /x HTTP/1.1\r\nBad Header: v\r\n\r\n"},
      {"header without colon", "POST /x HTTP/1.1\r\nNoColon\r\n\r\n"},
      {"two lengths", "POST /x HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab"},
      {"length and chunked",
       "POST /x HTTP/1.1\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n"},
      {"bad chunk size", "POST /x HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n"},
      {"body shorter than its length", kPost.substr(0, kPost.size() - 3)},
      {"headers never end", "POST /x HTTP/1.1\r\nHost: g\r\n"},
      {"nothing at all", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Pieces of 3 followed by endOfInput: the cases that are merely cut short fail only at
    // endOfInput, and "nothing at all" makes no parse call, so its failure comes from endOfInput
    // alone.
    const auto outcome = feed(c.text, 3, true);
    EXPECT_TRUE(outcome.parser->isComplete());
    EXPECT_TRUE(outcome.parser->hasFailed());
    EXPECT_EQ(outcome.recorder->request, nullptr);
    EXPECT_EQ(outcome.recorder->outcomes, 1);
    EXPECT_FALSE(outcome.recorder->failure.empty());
    // Nothing more is taken after the failure.
    outcome.parser->parse(base::BytesView::fromString(kPost));
    EXPECT_EQ(outcome.recorder->outcomes, 1);
  }
}

TEST(HTTPRequestParserTest, PipelinedSecondRequestIsNotParsed) {
  // The first piece holds the whole first request plus 7 bytes of the second and the next piece
  // holds the rest; unparsed must equal one full kPost, so the leftover bytes of both calls are
  // counted and none of them are parsed.
  const auto outcome = feed(kPost + kPost, kPost.size() + 7, true);
  ASSERT_NE(outcome.recorder->request, nullptr);
  EXPECT_EQ(outcome.recorder->outcomes, 1);
  EXPECT_EQ(outcome.recorder->body, "{\"a\":\"xyz\"}");
  EXPECT_EQ(outcome.recorder->unparsed, kPost.size());
}

TEST(HTTPRequestParserTest, LimitsOfHeaderAndBody) {
  struct Case {
    const char* name;
    std::string text;
    bool accepted;
  };
  const auto withBody = [](std::size_t size) {
    return "POST /x HTTP/1.1\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n" +
           std::string(size, 'b');
  };
  // Builds a head of exactly `size` bytes: the 25-byte prefix, then padding of size - 25 - 4, then
  // the 4 bytes of the two CRLFs that end the line and the headers.
  const auto withHeader = [](std::size_t size) {
    std::string head = "POST /x HTTP/1.1\r\nX-Pad: ";
    head += std::string(size - head.size() - 4, 'p');
    return head + "\r\n\r\n";
  };
  const Case cases[] = {
      {"body at the limit", withBody(HTTPRequestParser::kDefaultBodyLimit), true},
      {"body one byte over", withBody(HTTPRequestParser::kDefaultBodyLimit + 1), false},
      {"header at the limit", withHeader(HTTPRequestParser::kDefaultHeaderLimit), true},
      // Beast counts the header limit per line group; the byte-exact cap on a whole request is
      // the reader's (see RequestReadingTest).
      {"header a piece over", withHeader(HTTPRequestParser::kDefaultHeaderLimit + 4096), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // No endOfInput here, so an accepted request has to complete from its own bytes, and a refused
    // one has to fail as soon as a limit is passed.
    const auto outcome = feed(c.text, 4096, false);
    EXPECT_TRUE(outcome.parser->isComplete());
    EXPECT_EQ(outcome.parser->hasFailed(), !c.accepted) << outcome.recorder->failure;
  }
}

TEST(HTTPRequestParserTest, AsksForTheRestOfAKnownBody) {
  // Ten of the 20000 announced body bytes have arrived, so the parser asks for the remaining 20000
  // - 10 = 19990.
  auto outcome = feed("POST /x HTTP/1.1\r\nContent-Length: 20000\r\n\r\n0123456789", 100, false);
  EXPECT_EQ(outcome.parser->getBytesWanted(), 19990u);
  auto unknown = feed("POST /x HTTP/1.1\r\n", 100, false);
  // Before the headers have ended no body size is known, so the parser asks for its default read
  // size.
  EXPECT_EQ(unknown.parser->getBytesWanted(), HTTPRequestParser::kDefaultReadSize);
}

}  // namespace
}  // namespace quarn::io::proto
