// Outside texts as they go into log lines: nothing but printable ASCII, and bounded in length.

#include <gtest/gtest.h>

#include <string>

#include "shared/acl/LogText.h"

namespace zrb::acl {
namespace {

// Each byte outside space to tilde becomes \x followed by two lowercase hex digits. Multi-byte
// UTF-8 is escaped byte by byte. For these short texts a bound of 100 gives the same result as the
// default bound.
TEST(LogTextTest, EveryByteThatIsNotPrintableASCIIIsEscaped) {
  struct Case {
    const char* name;
    std::string text;
    std::string logged;
  };
  const Case cases[] = {
      {"plain host", "host-1.example.com:443", "host-1.example.com:443"},
      {"printable ASCII from space to tilde", " !~{}", " !~{}"},
      {"line feed and carriage return", "a\nb\rc", "a\\x0ab\\x0dc"},
      {"NUL and escape", std::string("a\0b\x1b[31m", 8), "a\\x00b\\x1b[31m"},
      {"delete", "a\x7f", "a\\x7f"},
      {"UTF-8 text", "caf\xc3\xa9", "caf\\xc3\\xa9"},
      {"invalid UTF-8 and the highest byte", "\x80\xff", "\\x80\\xff"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(printableLogText(c.text), c.logged);
    EXPECT_EQ(printableLogText(c.text, 100), c.logged);
  }
}

// The first maxBytes bytes of the original text are kept and escaped, then "...[cut, N bytes]" is
// added, where N is the original length. For example, "abcde" with a bound of 4 gives "abcd"
// followed by "...[cut, 5 bytes]". A bound of 0 keeps nothing.
TEST(LogTextTest, ALongTextIsCutAtItsBoundWithAVisibleMark) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t maxBytes;
    std::string logged;
  };
  const Case cases[] = {
      {"shorter than the bound", "abc", 4, "abc"},
      {"exactly the bound", "abcd", 4, "abcd"},
      {"one byte over", "abcde", 4, "abcd...[cut, 5 bytes]"},
      {"a long host name", std::string(3968, 'h'), 8, "hhhhhhhh...[cut, 3968 bytes]"},
      // The bound counts the bytes of the text, not of its escapes.
      {"escapes in the kept part", "\n\n\n\nxyz", 4, "\\x0a\\x0a\\x0a\\x0a...[cut, 7 bytes]"},
      {"a zero bound", "abc", 0, "...[cut, 3 bytes]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(printableLogText(c.text, c.maxBytes), c.logged);
  }
}

}  // namespace
}  // namespace zrb::acl
