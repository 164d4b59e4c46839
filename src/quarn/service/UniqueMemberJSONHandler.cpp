/*
 * Builds a Boost.JSON value from basic_parser events through a value_stack, as boost::json::parser
 * does, and keeps one set of member names for each open object. Each key is checked against the
 * set of the innermost object. A repeated key sets the duplicate flag and stops the parse with a
 * syntax error, and the caller tells that case apart through sawDuplicateMember. A set is pushed
 * when an object starts and popped when it ends, so a nested object may reuse an outer name.
 */
#include "quarn/service/UniqueMemberJSONHandler.h"

#include <boost/json/error.hpp>

namespace quarn::service {

bool UniqueMemberJSONHandler::on_document_begin(boost::json::error_code&) {
  // A value_stack must be reset before values are pushed, and this also clears whatever a stopped
  // earlier parse left in the name sets and the key buffer.
  values_.reset();
  names_.clear();
  keyStart_.clear();
  duplicate_ = false;
  return true;
}

bool UniqueMemberJSONHandler::on_document_end(boost::json::error_code&) { return true; }

bool UniqueMemberJSONHandler::on_object_begin(boost::json::error_code&) {
  // Example: in {"a":{"a":1}} the inner "a" goes into the new, empty set, so it is not a repeat.
  names_.emplace_back();
  return true;
}

bool UniqueMemberJSONHandler::on_object_end(std::size_t n, boost::json::error_code&) {
  names_.pop_back();
  values_.push_object(n);
  return true;
}

bool UniqueMemberJSONHandler::on_array_begin(boost::json::error_code&) { return true; }

bool UniqueMemberJSONHandler::on_array_end(std::size_t n, boost::json::error_code&) {
  values_.push_array(n);
  return true;
}

bool UniqueMemberJSONHandler::on_key_part(boost::json::string_view s, std::size_t,
                                          boost::json::error_code&) {
  values_.push_chars(s);
  // A key split across input buffers arrives in parts. The duplicate test needs the whole name,
  // while value_stack collects its own copy of the parts for push_key.
  keyStart_.append(s.data(), s.size());
  return true;
}

bool UniqueMemberJSONHandler::on_key(boost::json::string_view s, std::size_t,
                                     boost::json::error_code& ec) {
  keyStart_.append(s.data(), s.size());
  // insert reports false for a name the innermost object already has; for {"a":1,"a":2} the second
  // "a" fails here. keyStart_ is cleared after the move because a moved-from string has no
  // guaranteed contents.
  const bool fresh = names_.back().insert(std::move(keyStart_)).second;
  keyStart_.clear();
  if (!fresh) {
    duplicate_ = true;
    // Any set error code stops the parser. The cause is reported as a syntax error, and only the
    // duplicate flag marks it as a repeated member.
    ec = boost::json::error::syntax;
    return false;
  }
  values_.push_key(s);
  return true;
}

bool UniqueMemberJSONHandler::on_string_part(boost::json::string_view s, std::size_t,
                                             boost::json::error_code&) {
  values_.push_chars(s);
  return true;
}

bool UniqueMemberJSONHandler::on_string(boost::json::string_view s, std::size_t,
                                        boost::json::error_code&) {
  values_.push_string(s);
  return true;
}

// The complete number follows in on_int64, on_uint64 or on_double, so the pieces are ignored.
bool UniqueMemberJSONHandler::on_number_part(boost::json::string_view, boost::json::error_code&) {
  return true;
}

bool UniqueMemberJSONHandler::on_int64(std::int64_t i, boost::json::string_view,
                                       boost::json::error_code&) {
  values_.push_int64(i);
  return true;
}

bool UniqueMemberJSONHandler::on_uint64(std::uint64_t u, boost::json::string_view,
                                        boost::json::error_code&) {
  values_.push_uint64(u);
  return true;
}

bool UniqueMemberJSONHandler::on_double(double d, boost::json::string_view,
                                        boost::json::error_code&) {
  values_.push_double(d);
  return true;
}

bool UniqueMemberJSONHandler::on_bool(bool b, boost::json::error_code&) {
  values_.push_bool(b);
  return true;
}

bool UniqueMemberJSONHandler::on_null(boost::json::error_code&) {
  values_.push_null();
  return true;
}

// Comments, where the parser accepts them, add nothing to the value.
bool UniqueMemberJSONHandler::on_comment_part(boost::json::string_view,
                                              boost::json::error_code&) {
  return true;
}

bool UniqueMemberJSONHandler::on_comment(boost::json::string_view, boost::json::error_code&) {
  return true;
}

}  // namespace quarn::service
