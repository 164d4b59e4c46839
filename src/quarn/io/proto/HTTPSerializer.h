#pragma once
// Turns HTTP objects into HTTP/1.1 bytes (Boost.Beast's serializer). The framing headers come
// from the object itself: "Content-Length" from the body, "Host" from a request's URL. Stateless;
// any thread.

#include <string>
#include <vector>

#include "quarn/base/SafeByteAllocator.h"
#include "quarn/io/proto/IHTTPRequest.h"
#include "quarn/io/proto/IHTTPResponse.h"

namespace quarn::io::proto {

class HTTPSerializer {
 public:
  static base::SecureBytes serialize(const IHTTPResponse& response);
  // The request must have a URL (an outgoing request); else IllegalArgumentException.
  // `extraHeaders` go out after the request's own (the client task's credentials).
  static base::SecureBytes serialize(const IHTTPRequest& request,
                                     const std::vector<HTTPHeader>& extraHeaders = {});
  // "host", "host:port" when the port is not the scheme's, "[v6]" for IPv6 literals.
  static std::string hostHeaderValue(const IURL& url);
};

}  // namespace quarn::io::proto
