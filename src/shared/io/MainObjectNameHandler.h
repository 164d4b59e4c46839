#pragma once
// Event handler for boost::json::basic_parser that collects the first key of the top-level object
// and stops the parse as soon as it knows whether that key opens an object. Only the prefix
// `{ "name" : {` of a text is ever examined. One handler per parse; not shared between threads.

#include <boost/json/basic_parser.hpp>
#include <cstddef>
#include <cstdint>
#include <string>

namespace zrb::io {

class MainObjectNameHandler {
 public:
  // Where the parse stands on the way to `{ "name" : {`.
  enum State : int {
    kNothingSeen = 0,
    kDocumentStarted = 1,
    kInTopObject = 2,  // before the end of the first key
    kKeyComplete = 3,
    kNameFound = 4,  // the first key's value opened an object
  };

  static constexpr std::size_t max_object_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_array_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_key_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_string_size = static_cast<std::size_t>(-1);

  int getState() const { return state; }
  const std::string& getName() const { return name; }

  // The parser's callbacks. Returning false stops the parse, which the parser then reports as
  // an error; text after that point is never looked at.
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
  int state = kNothingSeen;
  std::string name;
};

}  // namespace zrb::io
