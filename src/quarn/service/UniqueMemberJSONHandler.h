#pragma once
// Event handler for boost::json::basic_parser that builds the parsed value as boost::json::parser
// does, but stops at the first object that names a member twice. Boost.JSON keeps the last of
// duplicate members, while other readers keep the first: a document with duplicates can be
// read as two different documents, so a signed one must have none. One handler per parse; not
// shared between threads. Internal to the signed JSON service.

#include <boost/json/array.hpp>
#include <boost/json/basic_parser.hpp>
#include <boost/json/object.hpp>
#include <boost/json/string.hpp>
#include <boost/json/value.hpp>
#include <boost/json/value_stack.hpp>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace quarn::service {

class UniqueMemberJSONHandler {
 public:
  static constexpr std::size_t max_object_size = boost::json::object::max_size();
  static constexpr std::size_t max_array_size = boost::json::array::max_size();
  static constexpr std::size_t max_key_size = boost::json::string::max_size();
  static constexpr std::size_t max_string_size = boost::json::string::max_size();

  // True once the parse stopped on a repeated member name.
  bool sawDuplicateMember() const { return duplicate_; }
  // The parsed value; only after a parse that succeeded.
  boost::json::value release() { return values_.release(); }

  // The parser's callbacks. Returning false stops the parse, which the parser then reports as
  // an error.
  bool on_document_begin(boost::json::error_code& ec);
  bool on_document_end(boost::json::error_code& ec);
  bool on_object_begin(boost::json::error_code& ec);
  bool on_object_end(std::size_t n, boost::json::error_code& ec);
  bool on_array_begin(boost::json::error_code& ec);
  bool on_array_end(std::size_t n, boost::json::error_code& ec);
  bool on_key_part(boost::json::string_view s, std::size_t n, boost::json::error_code& ec);
  bool on_key(boost::json::string_view s, std::size_t n, boost::json::error_code& ec);
  bool on_string_part(boost::json::string_view s, std::size_t n, boost::json::error_code& ec);
  bool on_string(boost::json::string_view s, std::size_t n, boost::json::error_code& ec);
  bool on_number_part(boost::json::string_view s, boost::json::error_code& ec);
  bool on_int64(std::int64_t i, boost::json::string_view s, boost::json::error_code& ec);
  bool on_uint64(std::uint64_t u, boost::json::string_view s, boost::json::error_code& ec);
  bool on_double(double d, boost::json::string_view s, boost::json::error_code& ec);
  bool on_bool(bool b, boost::json::error_code& ec);
  bool on_null(boost::json::error_code& ec);
  bool on_comment_part(boost::json::string_view s, boost::json::error_code& ec);
  bool on_comment(boost::json::string_view s, boost::json::error_code& ec);

 private:
  boost::json::value_stack values_;
  // The member names seen so far in each object being parsed, innermost last.
  std::vector<std::set<std::string, std::less<>>> names_;
  std::string keyStart_;  // the parts of a key that came in pieces
  bool duplicate_ = false;
};

}  // namespace quarn::service
