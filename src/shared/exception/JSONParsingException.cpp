/*
 * Constructs JSONParsingException by handing the caller's text unchanged to the base, and names
 * its kind for reporting.
 */
#include "shared/exception/JSONParsingException.h"

namespace zrb::exception {

JSONParsingException::JSONParsingException(const std::string& message)
    : QuarnGatewayException(message) {}

JSONParsingException::~JSONParsingException() = default;

std::string JSONParsingException::getName() const { return "JSONParsingException"; }

}  // namespace zrb::exception
