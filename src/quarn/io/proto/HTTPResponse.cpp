/*
 * Keeps a response's status and reason phrase. Each status set through setStatusCode also resets
 * the reason to Beast's standard phrase, which a non-empty constructor reason then replaces.
 */
#include "quarn/io/proto/HTTPResponse.h"

#include <ostream>

#include <boost/beast/http/status.hpp>

#include "quarn/exception/Exceptions.h"

namespace quarn::io::proto {

namespace {

std::string standardReason(std::uint16_t status) {
  return std::string(boost::beast::http::obsolete_reason(boost::beast::http::int_to_status(status)));
}

}  // namespace

HTTPResponse::HTTPResponse(std::uint16_t status, std::string reason) : status_(200) {
  setStatusCode(status);
  if (!reason.empty()) reason_ = std::move(reason);
}

void HTTPResponse::setStatusCode(std::uint16_t status) {
  // Three digits only: 99 and 1000 are refused.
  if (status < 100 || status > 999) {
    throw exception::IllegalArgumentException("HTTP status must be from 100 to 999");
  }
  status_ = status;
  reason_ = standardReason(status);
}

}  // namespace quarn::io::proto
