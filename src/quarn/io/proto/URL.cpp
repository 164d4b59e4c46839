/*
 * Parses an absolute http or https URL in a fixed order. Whole-text checks on length and on spaces
 * and control bytes come first, then the scheme, then the authority split into host and optional
 * port, and finally the rest as the path. Every failure throws through refuse with a short reason.
 * A bracketed IPv6 host is checked only for hex digits, colons and dots. Any other host must,
 * after lowering, hold only letters, digits, '-', '.' or '_'.
 */
#include "quarn/io/proto/URL.h"

#include <charconv>

#include "quarn/base/StringUtil.h"
#include "quarn/exception/Exceptions.h"

namespace quarn::io::proto {

namespace {

// Longest URL accepted: far beyond any portal or pairing URL, short enough to bound the work.
constexpr std::size_t kMaxURLLength = 8192;

[[noreturn]] void refuse(const std::string& why) {
  throw exception::IllegalArgumentException("Invalid URL: " + why);
}

bool isHostChar(char c) {
  // Upper-case letters are not listed because the check runs on the host after toLower.
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
}

}  // namespace

std::shared_ptr<URL> URL::parse(const std::string& text) {
  if (text.empty()) refuse("the text is empty");
  if (text.size() > kMaxURLLength) refuse("longer than 8192 characters");
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    // The bound includes 0x20 itself, so spaces, tabs and newlines are all refused.
    if (u <= 0x20 || u == 0x7f) refuse("holds a space or a control character");
  }
  std::shared_ptr<URL> url(new URL());
  url->text_ = text;

  const std::size_t schemeEnd = text.find("://");
  if (schemeEnd == std::string::npos) refuse("no scheme");
  url->scheme_ = base::StringUtil::toLower(std::string_view(text).substr(0, schemeEnd));
  if (url->scheme_ != "http" && url->scheme_ != "https") refuse("only http and https are accepted");

  const std::size_t authorityStart = schemeEnd + 3;
  std::size_t authorityEnd = text.find_first_of("/?#", authorityStart);
  if (authorityEnd == std::string::npos) authorityEnd = text.size();
  // A '#' anywhere after the scheme is refused, in the path or query too.
  if (text.find('#', authorityStart) != std::string::npos) refuse("fragments are not accepted");
  const std::string_view authority =
      std::string_view(text).substr(authorityStart, authorityEnd - authorityStart);
  if (authority.find('@') != std::string_view::npos) refuse("user information is not accepted");

  std::string_view host;
  std::string_view port;
  if (!authority.empty() && authority.front() == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) refuse("unterminated IPv6 literal");
    // For example, "[::1]:8080" gives host "::1" and port "8080".
    host = authority.substr(1, close - 1);
    const std::string_view rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') refuse("unexpected text after the IPv6 literal");
      port = rest.substr(1);
      if (port.empty()) refuse("empty port");
    }
    if (host.empty()) refuse("empty host");
    for (const char c : host) {
      const bool hex = (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f');
      if (!hex && c != ':' && c != '.') refuse("malformed IPv6 literal");
    }
  } else {
    // The last colon splits off the port. Without one, substr takes the whole authority as the
    // host. In "a:b:80" the host "a:b" later fails the character check.
    const std::size_t colon = authority.rfind(':');
    host = authority.substr(0, colon);
    if (colon != std::string_view::npos) {
      port = authority.substr(colon + 1);
      if (port.empty()) refuse("empty port");
    }
    if (host.empty()) refuse("empty host");
  }
  url->host_ = base::StringUtil::toLower(host);
  // The authority is not empty here, because an empty one already failed the host check.
  if (authority.front() != '[') {
    for (const char c : url->host_) {
      if (!isHostChar(c)) refuse("the host holds a character that is not allowed in a host name");
    }
  }

  if (port.empty()) {
    url->port_ = url->isSecure() ? 443 : 80;
  } else {
    unsigned value = 0;
    // The whole port must be digits: "80x" and "+80" are refused, and so are 0 and 65536 by range.
    const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (error != std::errc() || end != port.data() + port.size() || value == 0 || value > 65535) {
      refuse("the port must be a number from 1 to 65535");
    }
    url->port_ = static_cast<std::uint16_t>(value);
  }

  url->path_ = text.substr(authorityEnd);
  if (url->path_.empty() || url->path_.front() == '?') url->path_ = std::string("/") + url->path_;
  return url;
}

}  // namespace quarn::io::proto
