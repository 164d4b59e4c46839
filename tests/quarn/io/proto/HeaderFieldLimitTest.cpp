// How many header fields a request may carry, and how repeated fields are kept.

#include <gtest/gtest.h>

#include <string>

#include "RequestRecorder.h"
#include "quarn/io/proto/HTTPFactory.h"
#include "quarn/io/proto/HTTPRequestParser.h"

namespace quarn::io::proto {
namespace {

using testing::RequestRecorder;

// A request with the Host field and `others` more, named f0, f1, ... unless `name` is given.
std::string requestWithFields(std::size_t others, const std::string& name = "") {
  // Host always comes first, so others = cap - 1 makes a request of exactly cap fields.
  std::string text = "POST /x HTTP/1.1\r\nHost: g\r\n";
  for (std::size_t i = 0; i < others; ++i) {
    // With a name given every line repeats it, while the values still run v0, v1, ...
    text += (name.empty() ? "f" + std::to_string(i) : name) + ": v" + std::to_string(i) + "\r\n";
  }
  return text + "\r\n";
}

TEST(HeaderFieldLimitTest, ARequestOverTheFieldCapIsRefused) {
  // The refusal message checked below names 100, so this constant and that text must agree.
  constexpr std::size_t cap = HTTPRequestParser::kMaximumHeaderFields;
  struct Case {
    const char* name;
    std::string text;
    bool accepted;
  };
  const Case cases[] = {
      {"at the cap", requestWithFields(cap - 1), true},
      {"one over the cap", requestWithFields(cap), false},
      {"a header bomb", requestWithFields(10000), false},
      // Repetitions of one name count as fields each: they cost the same to receive.
      {"one name repeated past the cap", requestWithFields(cap, "X-Same"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto recorder = std::make_shared<RequestRecorder>();
    // Even the 10000-field bomb must be refused by the field cap rather than by another limit, as
    // the message check below shows.
    const auto parser = std::make_shared<HTTPRequestParser>(recorder, 1024 * 1024, 65536);
    parser->parse(base::BytesView::fromString(c.text));
    ASSERT_TRUE(parser->isComplete());
    EXPECT_EQ(parser->hasFailed(), !c.accepted) << recorder->failure;
    EXPECT_EQ(recorder->outcomes, 1);
    if (c.accepted) {
      ASSERT_NE(recorder->request, nullptr);
      // Every name differs here, so the cap fields arrive as cap separate headers.
      EXPECT_EQ(recorder->request->getHeaders().size(), cap);
    } else {
      EXPECT_EQ(recorder->request, nullptr);
      // On a refusal the header callback never fires: the request is dropped before the delegate
      // sees any header.
      EXPECT_EQ(recorder->headers, 0);
      EXPECT_NE(recorder->failure.find("more than 100 header fields"), std::string::npos)
          << recorder->failure;
    }
  }
}

TEST(HeaderFieldLimitTest, RepeatedFieldsAreOneHeaderWithTheirValuesInOrderWhateverTheCase) {
  const std::string text =
      "POST /x HTTP/1.1\r\nHost: g\r\nX-Tag: a\r\nOther: o\r\nx-tag: b\r\nX-TAG: c\r\n\r\n";
  const auto recorder = std::make_shared<RequestRecorder>();
  const auto parser = HTTPFactory::requestParser(recorder);
  parser->parse(base::BytesView::fromString(text));
  ASSERT_NE(recorder->request, nullptr) << recorder->failure;
  const auto& request = *recorder->request;
  // Three headers, not five: the repetitions merge into the header named as first spelled, in the
  // order of first appearance.
  ASSERT_EQ(request.getHeaders().size(), 3u);
  EXPECT_EQ(request.getHeaders()[0].getName(), "Host");
  EXPECT_EQ(request.getHeaders()[1].getName(), "X-Tag");
  EXPECT_EQ(request.getHeaders()[2].getName(), "Other");
  for (const char* name : {"x-tag", "X-Tag", "X-TAG"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(request.hasHeader(name));
    EXPECT_EQ(request.getHeader(name)->getValues(), (std::vector<std::string>{"a", "b", "c"}));
  }
  EXPECT_EQ(request.getHeader("other")->getFirstValue(), "o");
  // Lookups match the whole name only; neither a prefix nor a longer name is found.
  EXPECT_FALSE(request.hasHeader("X-Ta"));
  EXPECT_FALSE(request.getHeader("X-Tags").has_value());
}

}  // namespace
}  // namespace quarn::io::proto
