#include <gtest/gtest.h>

#include "quarn/exception/Exceptions.h"
#include "quarn/io/proto/HTTPFactory.h"

namespace quarn::io::proto {
namespace {

TEST(URLTest, ParsesSchemeHostPortAndPath) {
  struct Case {
    const char* text;
    const char* scheme;
    const char* host;
    std::uint16_t port;
    const char* path;
  };
  const Case cases[] = {
      {"https://portal.example.com", "https", "portal.example.com", 443, "/"},
      {"HTTPS://Portal.Example.COM:8443/base/", "https", "portal.example.com", 8443, "/base/"},
      {"http://127.0.0.2:8080/a/b?x=1&y=2", "http", "127.0.0.2", 8080, "/a/b?x=1&y=2"},
      {"http://h?q", "http", "h", 80, "/?q"},
      {"https://[::1]:9443/p", "https", "::1", 9443, "/p"},
      {"https://[fd00::5]", "https", "fd00::5", 443, "/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto url = HTTPFactory::parseURL(c.text);
    EXPECT_EQ(url->getScheme(), c.scheme);
    EXPECT_EQ(url->getHost(), c.host);
    EXPECT_EQ(url->getPort(), c.port);
    EXPECT_EQ(url->getPath(), c.path);
    EXPECT_EQ(url->toString(), c.text);
    EXPECT_EQ(url->isSecure(), std::string(c.scheme) == "https");
  }
}

TEST(URLTest, RefusesWhatIsNotAnHttpUrl) {
  const char* cases[] = {
      "",
      "portal.example.com/acl",
      "ftp://portal.example.com/",
      "https://",
      "https://:443/",
      "https://host:0/",
      "https://host:65536/",
      "https://host:44a/",
      "https://host:/",
      "https://user:secret@host/",
      "https://host/a#fragment",
      "https://ho st/",
      "https://host/a\r\nX-Injected: 1",
      "https://[::1/",
      "https://[::1]x/",
      "https://[zz::1]/",
      "https://host%2f/",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    try {
      HTTPFactory::parseURL(text);
      ADD_FAILURE() << "accepted";
    } catch (const exception::IllegalArgumentException& e) {
      // The text may hold a secret (user information): it is never repeated.
      EXPECT_EQ(std::string(e.what()).find("secret"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace quarn::io::proto
