#pragma once
// The headers and body behind every HTTP object of the layer: implements IHTTPBase for the
// request and response classes (Interface is IHTTPRequest or IHTTPResponse).

#include <algorithm>
#include <string>

#include "quarn/io/proto/IHTTPBase.h"

namespace quarn::io::proto {

// Throws IllegalArgumentException when `name` is a header the layer writes itself.
void checkNotFramingHeader(std::string_view name);

template <typename Interface>
class HTTPMessage : public Interface {
 public:
  std::optional<HTTPHeader> getHeader(std::string_view name) const override {
    const auto found = find(name);
    if (found == headers_.end()) return std::nullopt;
    return *found;
  }
  bool hasHeader(std::string_view name) const override { return find(name) != headers_.end(); }
  void addHeader(const HTTPHeader& header) override {
    checkNotFramingHeader(header.getName());
    addReceivedHeader(header);
  }
  const std::vector<HTTPHeader>& getHeaders() const override { return headers_; }

  void setBody(const base::SecureBytes& body) override { body_ = body; }
  void setBody(base::BytesView body) override { body_.assign(body.data(), body.data() + body.size()); }
  void appendToBody(base::BytesView bytes) override {
    body_.insert(body_.end(), bytes.data(), bytes.data() + bytes.size());
  }
  const base::SecureBytes& getBody() const override { return body_; }

  // Layer use: headers as they came from the peer, framing headers included.
  void addReceivedHeader(const HTTPHeader& header) {
    const auto found = std::find_if(headers_.begin(), headers_.end(),
                                    [&](const HTTPHeader& h) { return h.hasName(header.getName()); });
    if (found == headers_.end()) {
      headers_.push_back(header);
      return;
    }
    for (const auto& value : header.getValues()) found->addValue(value);
  }

 private:
  std::vector<HTTPHeader>::const_iterator find(std::string_view name) const {
    return std::find_if(headers_.begin(), headers_.end(),
                        [&](const HTTPHeader& h) { return h.hasName(name); });
  }

  std::vector<HTTPHeader> headers_;
  base::SecureBytes body_;
};

}  // namespace quarn::io::proto
