#pragma once
// The layer's IHTTPRequest.

#include "quarn/io/proto/HTTPMessage.h"
#include "quarn/io/proto/IHTTPRequest.h"

namespace quarn::io::proto {

class HTTPRequest : public HTTPMessage<IHTTPRequest> {
 public:
  // Outgoing: the target is the URL's path.
  HTTPRequest(std::string method, std::shared_ptr<IURL> url);
  // Received: no URL.
  HTTPRequest(std::string method, std::string target);

  const std::string& getMethod() const override { return method_; }
  const std::shared_ptr<IURL>& getURL() const override { return url_; }
  const std::string& getTarget() const override { return target_; }

 private:
  const std::string method_;
  // Shared: URLs are immutable and shared between a factory and every request it builds.
  const std::shared_ptr<IURL> url_;
  const std::string target_;
};

}  // namespace quarn::io::proto
