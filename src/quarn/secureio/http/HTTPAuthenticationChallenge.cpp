/*
 * Parses a credential request header into two parts: its scheme, which is the first token, and the
 * value of realm="..." wherever it appears in the header.
 */
#include "quarn/secureio/http/HTTPAuthenticationChallenge.h"

namespace quarn::secureio {

HTTPAuthenticationChallenge::HTTPAuthenticationChallenge(bool proxy, std::string host,
                                                         std::uint16_t port, std::string header)
    : proxy_(proxy), host_(std::move(host)), port_(port) {
  const std::size_t start = header.find_first_not_of(" \t");
  if (start == std::string::npos) return;
  const std::size_t end = header.find_first_of(" \t,", start);
  scheme_ = header.substr(start, end == std::string::npos ? std::string::npos : end - start);
  const std::size_t realm = header.find("realm=\"");
  if (realm == std::string::npos) return;
  // 7 is the length of realm=" so for Basic realm="files" the scheme is "Basic" and the realm is
  // "files"; without a closing quote the realm stays empty.
  const std::size_t open = realm + 7;
  const std::size_t close = header.find('"', open);
  if (close != std::string::npos) realm_ = header.substr(open, close - open);
}

}  // namespace quarn::secureio
