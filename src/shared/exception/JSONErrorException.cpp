/*
 * Constructs the peer-error exception. The base text is composed from the code and the message,
 * while both are also kept apart: code 404 with "not found" gives "Error 404: not found".
 */
#include "shared/exception/JSONErrorException.h"

namespace zrb::exception {

JSONErrorException::JSONErrorException(std::uint64_t code, const std::string& message)
    : QuarnGatewayException("Error " + std::to_string(code) + ": " + message),
      code(code),
      errorMessage(message) {}

JSONErrorException::~JSONErrorException() = default;

std::string JSONErrorException::getName() const { return "JSONErrorException"; }

std::uint64_t JSONErrorException::getCode() const { return code; }

const std::string& JSONErrorException::getErrorMessage() const { return errorMessage; }

}  // namespace zrb::exception
