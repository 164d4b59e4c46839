/*
 * Holds the reading steps the ACL readers share: a strict parse, the stored-form version check,
 * and require helpers. These helpers turn a missing or mistyped member into the JSON library's own
 * system_error, so the document readers can catch one exception type and reword it.
 */
#include "shared/io/acl/ACLJSONReading.h"

#include <cstdint>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <boost/json/value_to.hpp>
#include <boost/system/system_error.hpp>

#include "shared/exception/UnsupportedVersionException.h"
#include "shared/io/JSONValidators.h"

namespace zrb::io {
namespace {

constexpr std::size_t kMaxParseDepth = 32;

}  // namespace

boost::json::value parseACLText(const std::string& text, const std::string& documentName) {
  // Comments, trailing commas and invalid UTF-8 are refused, and nesting is capped at 32 levels.
  boost::json::parse_options options;
  options.max_depth = kMaxParseDepth;
  options.allow_comments = false;
  options.allow_trailing_commas = false;
  options.allow_invalid_utf8 = false;
  boost::system::error_code ec;
  // The error-code overload reports a parse failure through ec instead of throwing, so it can be
  // raised as a validation error under the document's name.
  boost::json::value parsed = boost::json::parse(text, ec, boost::json::storage_ptr(), options);
  if (ec) {
    throwValidationError(documentName, ec.message());
  }
  return parsed;
}

void validateACLVersion(const boost::json::object& stored) {
  const auto version = boost::json::value_to<std::int64_t>(requireMember(stored, kVersionKey));
  // Any other integer, e.g. 2, throws "Wrong object version: 2, expected is: 1"; a non-integer
  // already fails in value_to.
  if (version != kStoredFormVersion) {
    throw exception::UnsupportedVersionException(
        static_cast<std::uint64_t>(version),
        "Wrong object version: " + std::to_string(version) +
            ", expected is: " + std::to_string(kStoredFormVersion));
  }
}

std::string describeJSONError(const boost::system::error_code& code) {
  // The code's own description only: the exception's what() would add a source location.
  return "System error code: " + code.to_string() + "; Message: " + code.message();
}

void throwJSONError(boost::json::error code) {
  throw boost::system::system_error(boost::json::make_error_code(code));
}

const boost::json::object& requireObject(const boost::json::value& value) {
  const boost::json::object* object = value.if_object();
  if (object == nullptr) {
    throwJSONError(boost::json::error::not_object);
  }
  return *object;
}

const boost::json::array& requireArray(const boost::json::value& value) {
  const boost::json::array* array = value.if_array();
  if (array == nullptr) {
    throwJSONError(boost::json::error::not_array);
  }
  return *array;
}

const boost::json::value& requireMember(const boost::json::object& object, std::string_view key) {
  const boost::json::value* member = object.if_contains(key);
  if (member == nullptr) {
    throwJSONError(boost::json::error::not_found);
  }
  return *member;
}

}  // namespace zrb::io
