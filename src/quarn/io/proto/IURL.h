#pragma once
// An absolute http or https URL, parsed once (HTTPFactory::parseURL) into scheme, host, port and
// path. Immutable; shared as a shared pointer and read from any thread.

#include <cstdint>
#include <string>

namespace quarn::io::proto {

class IURL {
 public:
  virtual ~IURL() = default;

  // "http" or "https", lower case.
  virtual const std::string& getScheme() const = 0;
  // The host as written, without the brackets of an IPv6 literal; lower case.
  virtual const std::string& getHost() const = 0;
  // The explicit port, else 443 for https and 80 for http.
  virtual std::uint16_t getPort() const = 0;
  // The path and query as written ("/" when the URL has none): the request target.
  virtual const std::string& getPath() const = 0;
  virtual bool isSecure() const = 0;
  // The text the URL was parsed from, unchanged.
  virtual const std::string& toString() const = 0;
};

}  // namespace quarn::io::proto
