/*
 * Runs Boost.JSON's basic_parser with UniqueMemberJSONHandler, which builds the value and notes
 * repeated member names, limited to kMaxDepth levels.
 */
#include "quarn/service/BoundedJSONParser.h"

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/error.hpp>
#include <boost/json/parse_options.hpp>
#include <boost/system/errc.hpp>

#include "quarn/service/UniqueMemberJSONHandler.h"

namespace quarn::service {

boost::json::value BoundedJSONParser::parse(std::string_view text,
                                            boost::system::error_code& error) {
  boost::json::parse_options options;
  options.max_depth = kMaxDepth;
  boost::json::basic_parser<UniqueMemberJSONHandler> parser(options);
  error = {};
  // With more=false the text counts as complete; write_some returns how many bytes it took, so a
  // whole value followed by more bytes stops short instead of failing.
  const std::size_t used = parser.write_some(false, text.data(), text.size(), error);
  if (!error && used < text.size()) error = boost::json::error::extra_data;
  if (error) {
    // The handler's flag wins, so a repeated name is reported as duplicateMemberError whatever
    // code the parser set.
    if (parser.handler().sawDuplicateMember()) error = duplicateMemberError();
    return nullptr;
  }
  return parser.handler().release();
}

boost::system::error_code BoundedJSONParser::duplicateMemberError() {
  return boost::system::errc::make_error_code(boost::system::errc::invalid_argument);
}

}  // namespace quarn::service
