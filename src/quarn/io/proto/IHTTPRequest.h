#pragma once
// An HTTP request: method and URL, headers and body (see IHTTPBase for threads). Made by
// HTTPFactory::createRequest (outgoing) or by the request parser (received; its URL is then
// empty and the target is what the client sent).

#include <memory>
#include <string>

#include "quarn/io/proto/HTTPMethod.h"
#include "quarn/io/proto/IHTTPBase.h"
#include "quarn/io/proto/IURL.h"

namespace quarn::io::proto {

class IHTTPRequest : public IHTTPBase {
 public:
  // The method as text ("POST"); a received request may carry any token.
  virtual const std::string& getMethod() const = 0;
  // The URL an outgoing request goes to; null for a received request.
  virtual const std::shared_ptr<IURL>& getURL() const = 0;
  // The request target: the URL's path and query, or what a received request named.
  virtual const std::string& getTarget() const = 0;
};

}  // namespace quarn::io::proto
