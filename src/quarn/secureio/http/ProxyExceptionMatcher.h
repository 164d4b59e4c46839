#pragma once
// Decides whether a host is reached without the proxy. Stateless; any thread.

#include <string>
#include <vector>

namespace quarn::secureio {

class ProxyExceptionMatcher {
 public:
  // True when one exception names the host: equal without regard to ASCII case, or a regular
  // expression (Perl syntax, case-insensitive) that matches the whole host name. An exception
  // that is not a valid expression, or too costly to match, is only compared as text.
  static bool isException(const std::string& host, const std::vector<std::string>& exceptions);
};

}  // namespace quarn::secureio
