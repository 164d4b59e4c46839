#pragma once
// An HTTP answer with an unexpected status or without the expected content type.
// Immutable after construction; safe to read from any thread.

#include <string>

#include "shared/exception/QuarnGatewayException.h"

namespace zrb::exception {

class HTTPCommunicationException : public QuarnGatewayException {
 public:
  explicit HTTPCommunicationException(const std::string& message);
  ~HTTPCommunicationException() override;

  std::string getName() const override;
};

}  // namespace zrb::exception
