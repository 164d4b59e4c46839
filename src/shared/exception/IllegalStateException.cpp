/*
 * Constructs IllegalStateException by handing the caller's text unchanged to the base, and names
 * its kind for reporting.
 */
#include "shared/exception/IllegalStateException.h"

namespace zrb::exception {

IllegalStateException::IllegalStateException(const std::string& message)
    : QuarnGatewayException(message) {}

IllegalStateException::~IllegalStateException() = default;

std::string IllegalStateException::getName() const { return "IllegalStateException"; }

}  // namespace zrb::exception
