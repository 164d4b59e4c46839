/*
 * Declares the concrete response. Headers and body come from HTTPMessage; the status defaults to
 * 200, and an empty reason means the status's standard phrase.
 */
#pragma once
// The layer's IHTTPResponse.

#include "quarn/io/proto/HTTPMessage.h"
#include "quarn/io/proto/IHTTPResponse.h"

namespace quarn::io::proto {

class HTTPResponse : public HTTPMessage<IHTTPResponse> {
 public:
  explicit HTTPResponse(std::uint16_t status = 200, std::string reason = "");

  std::uint16_t getStatusCode() const override { return status_; }
  void setStatusCode(std::uint16_t status) override;
  const std::string& getReasonPhrase() const override { return reason_; }

 private:
  std::uint16_t status_;
  std::string reason_;
};

}  // namespace quarn::io::proto
