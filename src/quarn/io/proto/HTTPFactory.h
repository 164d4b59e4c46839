#pragma once
// Makes the layer's HTTP objects. Stateless; any thread.

#include <cstdint>
#include <memory>
#include <string>

#include "quarn/io/proto/HTTPMethod.h"
#include "quarn/io/proto/IHTTPParser.h"
#include "quarn/io/proto/IHTTPRequest.h"
#include "quarn/io/proto/IHTTPRequestParserDelegate.h"
#include "quarn/io/proto/IHTTPResponse.h"
#include "quarn/io/proto/IURL.h"

namespace quarn::io::proto {

class HTTPFactory {
 public:
  // An outgoing request without headers or body. A null URL or an unknown method raises
  // quarn::exception::IllegalArgumentException.
  static std::shared_ptr<IHTTPRequest> createRequest(HTTPMethod::Type method,
                                                     const std::shared_ptr<IURL>& url);
  // A response to `request` with status 200, no headers and no body. A null request raises
  // IllegalArgumentException.
  static std::shared_ptr<IHTTPResponse> createResponse(
      const std::shared_ptr<IHTTPRequest>& request);
  // See URL::parse.
  static std::shared_ptr<IURL> parseURL(const std::string& text);
  // A parser for one request (see HTTPRequestParser for its limits). A null delegate raises
  // IllegalArgumentException.
  static std::shared_ptr<IHTTPParser> requestParser(
      const std::shared_ptr<IHTTPRequestParserDelegate>& delegate);
};

}  // namespace quarn::io::proto
