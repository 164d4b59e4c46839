#pragma once
// Blocking host name resolution. Any thread (it blocks the caller, also a worker thread).

#include <memory>
#include <string>
#include <vector>

#include "quarn/io/net/IIOContext.h"

namespace quarn::io {

class DNSUtil {
 public:
  // The addresses of `host` as texts (IPv4 dotted, IPv6 in the compressed form of inet_ntop),
  // without duplicates, in resolver order; an address literal gives itself. With `ipv4Only`
  // only IPv4 addresses are returned. Raises quarn::exception::IOException when the name
  // cannot be resolved, IllegalArgumentException for an empty host.
  static std::vector<std::string> lookup(const std::shared_ptr<IIOContext>& context,
                                         const std::string& host, bool ipv4Only);
};

}  // namespace quarn::io
