#pragma once
// A null or unusable argument. Not the framework's class of the same short name
// (quarn::exception::IllegalArgumentException): handlers name the namespace they mean.
// Immutable after construction; safe to read from any thread.

#include <string>

#include "shared/exception/QuarnGatewayException.h"

namespace zrb::exception {

class IllegalArgumentException : public QuarnGatewayException {
 public:
  explicit IllegalArgumentException(const std::string& message);
  ~IllegalArgumentException() override;

  std::string getName() const override;
};

}  // namespace zrb::exception
