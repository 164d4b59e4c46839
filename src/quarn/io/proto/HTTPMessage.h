#pragma once
// The headers and body behind every HTTP object of the layer: implements IHTTPBase for the
// request and response classes (Interface is IHTTPRequest or IHTTPResponse).

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>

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

  // Layer use: headers as they came from the peer, framing headers included. A name already
  // present (in any case) gains the values; the look-up is by index, so a message of many fields
  // costs time in proportion to their number.
  void addReceivedHeader(const HTTPHeader& header) {
    const auto [entry, added] = index_.try_emplace(lowerCase(header.getName()), headers_.size());
    if (added) {
      headers_.push_back(header);
      return;
    }
    auto& found = headers_[entry->second];
    for (const auto& value : header.getValues()) found.addValue(value);
  }

 private:
  static std::string lowerCase(std::string_view name) {
    std::string lower(name);
    for (char& c : lower) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
  }
  std::vector<HTTPHeader>::const_iterator find(std::string_view name) const {
    const auto entry = index_.find(lowerCase(name));
    if (entry == index_.end()) return headers_.end();
    return headers_.begin() + static_cast<std::ptrdiff_t>(entry->second);
  }

  std::vector<HTTPHeader> headers_;
  // Lower-cased name -> position in headers_.
  std::unordered_map<std::string, std::size_t> index_;
  base::SecureBytes body_;
};

}  // namespace quarn::io::proto
