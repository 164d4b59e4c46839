#pragma once
// A call that the current state forbids. Not the framework's class of the same short
// name (quarn::exception::IllegalStateException): handlers name the namespace they mean.
// Immutable after construction; safe to read from any thread.

#include <string>

#include "shared/exception/QuarnGatewayException.h"

namespace zrb::exception {

class IllegalStateException : public QuarnGatewayException {
 public:
  explicit IllegalStateException(const std::string& message);
  ~IllegalStateException() override;

  std::string getName() const override;
};

}  // namespace zrb::exception
