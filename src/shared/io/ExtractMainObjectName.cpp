/*
 * Finds the main-object name with a streaming parser whose handler records the first key and halts
 * at the main object's opening brace, so the document is never built. The handler's state is
 * checked before the error code, because a parse that the handler stops on purpose may leave an
 * error set. Any other outcome is logged and thrown.
 */
#include "shared/io/ExtractMainObjectName.h"

#include <boost/json/basic_parser_impl.hpp>

#include "quarn/logging/Logger.h"
#include "shared/exception/JSONParsingException.h"
#include "shared/io/MainObjectNameHandler.h"

namespace zrb::io {
namespace {

constexpr std::size_t kMaxParseDepth = 32;

[[noreturn]] void logAndThrow(const std::string& text) {
  quarn::logging::Logger::logMessage(quarn::logging::Logger::kError, text);
  throw exception::JSONParsingException(text);
}

}  // namespace

std::string extractMainObjectName(const std::string& text) {
  boost::json::parse_options options;
  // A nesting limit of 32 bounds the parse before the name is reached; trailing commas and invalid
  // UTF-8 fail it.
  options.max_depth = kMaxParseDepth;
  options.allow_comments = true;
  options.allow_trailing_commas = false;
  options.allow_invalid_utf8 = false;
  boost::json::basic_parser<MainObjectNameHandler> parser(options);
  boost::json::error_code ec;
  // A false "more" argument makes the text the whole input, so a truncated document fails here
  // rather than waiting for more.
  parser.write_some(false, text.data(), text.size(), ec);
  const MainObjectNameHandler& handler = parser.handler();
  if (handler.getState() == MainObjectNameHandler::kNameFound) {
    // The parse stopped on purpose at the main object's opening brace.
    return handler.getName();
  }
  if (ec) {
    logAndThrow("error retrieving main object name from the json: " + ec.message());
  }
  logAndThrow("cannot retrieve main object name from the json");
}

}  // namespace zrb::io
