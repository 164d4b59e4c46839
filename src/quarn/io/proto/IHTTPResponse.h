#pragma once
// An HTTP response: status, headers and body (see IHTTPBase for threads). Made by
// HTTPFactory::createResponse (outgoing, status 200 until set) or by the client task (received).

#include <cstdint>
#include <string>

#include "quarn/io/proto/IHTTPBase.h"

namespace quarn::io::proto {

class IHTTPResponse : public IHTTPBase {
 public:
  virtual std::uint16_t getStatusCode() const = 0;
  // 100 to 999; anything else raises quarn::exception::IllegalArgumentException.
  virtual void setStatusCode(std::uint16_t status) = 0;
  // The reason phrase received, or the standard one for the status.
  virtual const std::string& getReasonPhrase() const = 0;
};

}  // namespace quarn::io::proto
