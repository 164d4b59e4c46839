/*
 * Constructs this IllegalArgumentException by handing the caller's text unchanged to the base, and
 * names its kind for reporting.
 */
#include "shared/exception/IllegalArgumentException.h"

namespace zrb::exception {

IllegalArgumentException::IllegalArgumentException(const std::string& message)
    : QuarnGatewayException(message) {}

IllegalArgumentException::~IllegalArgumentException() = default;

std::string IllegalArgumentException::getName() const { return "IllegalArgumentException"; }

}  // namespace zrb::exception
