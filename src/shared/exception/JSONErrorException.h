#pragma once
// A peer answered with the JSON error document instead of the expected response. The message
// reads "Error <code>: <peer's message>"; code and peer's message are kept apart as well.
// Immutable after construction; safe to read from any thread.

#include <cstdint>
#include <string>

#include "shared/exception/QuarnGatewayException.h"

namespace zrb::exception {

class JSONErrorException : public QuarnGatewayException {
 public:
  JSONErrorException(std::uint64_t code, const std::string& message);
  ~JSONErrorException() override;

  std::string getName() const override;
  std::uint64_t getCode() const;
  // The peer's text as received, without the "Error <code>: " prefix of `what`.
  const std::string& getErrorMessage() const;

 private:
  std::uint64_t code;
  std::string errorMessage;
};

}  // namespace zrb::exception
