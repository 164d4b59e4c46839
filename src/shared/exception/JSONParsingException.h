#pragma once
// Any failure of reading or checking a JSON document. Raised by the document readers
// and member validators after they logged the same text.
// Immutable after construction; safe to read from any thread.

#include <string>

#include "shared/exception/QuarnGatewayException.h"

namespace zrb::exception {

class JSONParsingException : public QuarnGatewayException {
 public:
  explicit JSONParsingException(const std::string& message);
  ~JSONParsingException() override;

  std::string getName() const override;
};

}  // namespace zrb::exception
