#pragma once
// Reads the main-object name of a document text without building the document, so that a
// receiver can pick the document class before parsing in full. Stateless; any thread.

#include <string>

namespace zrb::io {

// The decoded first key of `{ "name" : { ...`; comments are allowed and nothing after the
// opening brace of the main object is examined. Anything else raises
// zrb::exception::JSONParsingException (logged first) with "error retrieving main object name
// from the json: <parser's message>".
std::string extractMainObjectName(const std::string& text);

}  // namespace zrb::io
