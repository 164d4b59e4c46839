/*
 * Constructs HTTPCommunicationException by handing the caller's text unchanged to
 * QuarnGatewayException, and names its kind for handlers that report it.
 */
#include "shared/exception/HTTPCommunicationException.h"

namespace zrb::exception {

HTTPCommunicationException::HTTPCommunicationException(const std::string& message)
    : QuarnGatewayException(message) {}

HTTPCommunicationException::~HTTPCommunicationException() = default;

std::string HTTPCommunicationException::getName() const { return "HTTPCommunicationException"; }

}  // namespace zrb::exception
