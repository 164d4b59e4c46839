/*
 * Tests the HTTP request and response objects: header lookup that ignores case and merges repeated
 * names, refusal of headers that could change how a message is framed, and serialization. A
 * serialized request is checked by feeding its bytes back through the request parser into a
 * RequestRecorder; a serialized response is compared with its exact text. Every object is built
 * through HTTPFactory, and each response is created from a request made for that purpose.
 */
#include <gtest/gtest.h>

#include "RequestRecorder.h"
#include "quarn/exception/Exceptions.h"
#include "quarn/io/proto/HTTPFactory.h"
#include "quarn/io/proto/HTTPSerializer.h"

namespace quarn::io::proto {
namespace {

TEST(HTTPObjectsTest, HeadersAreFoundWithoutRegardToCaseAndKeepTheirValues) {
  auto request = HTTPFactory::createRequest(HTTPMethod::kPost,
                                            HTTPFactory::parseURL("https://h/p"));
  EXPECT_FALSE(request->hasHeader("accept"));
  // The two adds differ only in the case of the name, so they merge into one header: the first
  // spelling stays as its name and the values keep their order, which gives one header holding two
  // values.
  request->addHeader(HTTPHeader("Accept", "application/json"));
  request->addHeader(HTTPHeader("ACCEPT", "text/plain"));
  ASSERT_TRUE(request->hasHeader("accept"));
  const auto header = request->getHeader("aCCept");
  ASSERT_TRUE(header.has_value());
  EXPECT_EQ(header->getName(), "Accept");
  EXPECT_EQ(header->getFirstValue(), "application/json");
  EXPECT_EQ(header->getValues().size(), 2u);
  EXPECT_EQ(request->getHeaders().size(), 1u);
}

TEST(HTTPObjectsTest, HeadersThatCouldBreakTheFramingAreRefused) {
  auto response = HTTPFactory::createResponse(HTTPFactory::createRequest(
      HTTPMethod::kPost, HTTPFactory::parseURL("https://h/p")));
  struct Case {
    const char* name;
    std::string value;
  };
  // Every case must throw: a line break or a NUL inside a value, a space in a name or an empty
  // name, and the names that decide framing or routing, refused whatever their case
  // (transfer-encoding is lower-case here).
  const Case cases[] = {
      {"X-Test", "a\r\nX-Injected: 1"}, {"X-Test", std::string("a\0b", 3)},
      {"Bad Name", "v"},                {"", "v"},
      {"Content-Length", "5"},          {"transfer-encoding", "chunked"},
      {"Host", "elsewhere"},            {"Connection", "close"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW(response->addHeader(HTTPHeader(c.name, c.value)),
                 exception::IllegalArgumentException);
  }
  // A throwing addHeader leaves nothing behind: after all the refusals the response still has no
  // headers.
  EXPECT_TRUE(response->getHeaders().empty());
  // The HTTPHeader constructor checks too, so a bare LF is refused before the header ever reaches
  // a message.
  EXPECT_THROW(HTTPHeader("X", "a\nb"), exception::IllegalArgumentException);
}

TEST(HTTPObjectsTest, SerializedRequestReadsBackThroughTheParser) {
  auto request = HTTPFactory::createRequest(HTTPMethod::kPost,
                                            HTTPFactory::parseURL("https://Portal:8443/v1/acl?a=b"));
  request->addHeader(HTTPHeader("Content-Type", "application/json"));
  request->addHeader(HTTPHeader("X-ZRB-Version", "1.54.0-f96461e8"));
  const std::string body = "{\"aclRequest\":{\"version\":2}}";
  request->setBody(base::BytesView::fromString(body));
  const auto bytes = HTTPSerializer::serialize(*request);

  auto recorder = std::make_shared<testing::RequestRecorder>();
  auto parser = HTTPFactory::requestParser(recorder);
  // The whole request goes in as one piece and no endOfInput follows, so completion must come from
  // the Content-Length framing alone.
  parser->parse(base::BytesView::fromBytes(bytes));
  ASSERT_TRUE(parser->isComplete());
  ASSERT_NE(recorder->request, nullptr) << recorder->failure;
  EXPECT_EQ(recorder->request->getMethod(), "POST");
  // The target read back is the path plus the query; the scheme and the authority are not part of
  // it.
  EXPECT_EQ(recorder->request->getTarget(), "/v1/acl?a=b");
  EXPECT_EQ(recorder->request->getHeader("Host")->getFirstValue(), "portal:8443");
  // Content-Length was never added by hand: serialize derives it from the size of the body.
  EXPECT_EQ(recorder->request->getHeader("Content-Length")->getFirstValue(),
            std::to_string(body.size()));
  EXPECT_EQ(recorder->request->getHeader("x-zrb-version")->getFirstValue(), "1.54.0-f96461e8");
  EXPECT_EQ(recorder->body, body);
}

TEST(HTTPObjectsTest, SerializedResponseCarriesStatusLengthAndHeaders) {
  auto response = HTTPFactory::createResponse(HTTPFactory::createRequest(
      HTTPMethod::kPost, HTTPFactory::parseURL("https://h/p")));
  // A new response starts with status 200.
  EXPECT_EQ(response->getStatusCode(), 200);
  response->setStatusCode(400);
  response->addHeader(HTTPHeader("Content-Type", "application/json"));
  response->setBody(base::BytesView::fromString("{}"));
  const auto bytes = HTTPSerializer::serialize(*response);
  // The exact bytes: a reason phrase that follows from the code, the added header, a
  // Content-Length of 2 computed for "{}", the blank line, then the body; no other header is added
  // to a response.
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()),
            "HTTP/1.1 400 Bad Request\r\nContent-Type: application/json\r\n"
            "Content-Length: 2\r\n\r\n{}");
  // Codes below 100 are refused.
  EXPECT_THROW(response->setStatusCode(99), exception::IllegalArgumentException);
}

}  // namespace
}  // namespace quarn::io::proto
