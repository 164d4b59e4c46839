#include "quarn/secureio/http/ProxyExceptionMatcher.h"

#include <boost/regex.hpp>

#include "quarn/base/StringUtil.h"

namespace quarn::secureio {

bool ProxyExceptionMatcher::isException(const std::string& host,
                                        const std::vector<std::string>& exceptions) {
  const std::string lowerHost = base::StringUtil::toLower(host);
  for (const auto& exception : exceptions) {
    if (base::StringUtil::toLower(exception) == lowerHost) return true;
    try {
      const boost::regex expression(exception, boost::regex::perl | boost::regex::icase);
      if (boost::regex_match(host, expression)) return true;
    } catch (const std::exception&) {
      // Not an expression (or one that exhausts the matcher): the text comparison above is all.
    }
  }
  return false;
}

}  // namespace quarn::secureio
