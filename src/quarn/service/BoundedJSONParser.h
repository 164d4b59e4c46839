#pragma once
// Parses JSON text that came from outside (envelopes and their headers) with a nesting bound, so
// that a hostile document costs neither stack nor time. Strict RFC 8259: no comments, no trailing
// commas, valid UTF-8 only; and no object may name a member twice (readers differ in which of
// the two they keep, so such a text has no one meaning). Stateless; any thread. Internal to the
// signed JSON service.

#include <boost/json/value.hpp>
#include <boost/system/error_code.hpp>
#include <cstddef>
#include <string_view>

namespace quarn::service {

class BoundedJSONParser {
 public:
  // Our documents nest one level; anything deeper than this is refused, not recursed into.
  static constexpr std::size_t kMaxDepth = 32;

  // The parsed value, or a null value with `error` set: duplicateMemberError() for a repeated
  // member name, a Boost.JSON error otherwise.
  static boost::json::value parse(std::string_view text, boost::system::error_code& error);
  static boost::system::error_code duplicateMemberError();
};

}  // namespace quarn::service
