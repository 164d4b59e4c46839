/*
 * Keeps its own copy of the text: what() points into that copy, getMessage returns a further copy,
 * and getName gives the base's kind name unless a subclass overrides it.
 */
#include "shared/exception/QuarnGatewayException.h"

namespace zrb::exception {

QuarnGatewayException::QuarnGatewayException(const std::string& message) : message(message) {}

QuarnGatewayException::~QuarnGatewayException() = default;

const char* QuarnGatewayException::what() const noexcept { return message.c_str(); }

std::string QuarnGatewayException::getMessage() const { return message; }

std::string QuarnGatewayException::getName() const { return "QuarnGatewayException"; }

}  // namespace zrb::exception
