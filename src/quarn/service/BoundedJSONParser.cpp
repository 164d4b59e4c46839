#include "quarn/service/BoundedJSONParser.h"

#include <boost/json/parse.hpp>
#include <boost/json/parse_options.hpp>

namespace quarn::service {

boost::json::value BoundedJSONParser::parse(std::string_view text,
                                            boost::system::error_code& error) {
  boost::json::parse_options options;
  options.max_depth = kMaxDepth;
  return boost::json::parse(text, error, {}, options);
}

}  // namespace quarn::service
