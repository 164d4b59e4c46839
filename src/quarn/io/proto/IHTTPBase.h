#pragma once
// What requests and responses share: headers and a body. An HTTP object is built or filled by one
// thread at a time (the program while building it, the client task while receiving it) and then
// handed over; it takes no lock.
//
// The body lives in a byte vector that wipes itself: it may be a signed envelope or a password.

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "quarn/base/BytesView.h"
#include "quarn/base/SafeByteAllocator.h"
#include "quarn/io/proto/HTTPHeader.h"

namespace quarn::io::proto {

class IHTTPBase {
 public:
  virtual ~IHTTPBase() = default;

  // The header of that name (ASCII case ignored), if present.
  virtual std::optional<HTTPHeader> getHeader(std::string_view name) const = 0;
  virtual bool hasHeader(std::string_view name) const = 0;
  // Adds the header's values to the header of the same name, or adds the header. The framing
  // headers ("Content-Length", "Transfer-Encoding", "Host", "Connection") are the layer's and
  // raise quarn::exception::IllegalArgumentException.
  virtual void addHeader(const HTTPHeader& header) = 0;
  // In the order they were first added or received.
  virtual const std::vector<HTTPHeader>& getHeaders() const = 0;

  virtual void setBody(const base::SecureBytes& body) = 0;
  virtual void setBody(base::BytesView body) = 0;
  virtual void appendToBody(base::BytesView bytes) = 0;
  virtual const base::SecureBytes& getBody() const = 0;
};

}  // namespace quarn::io::proto
