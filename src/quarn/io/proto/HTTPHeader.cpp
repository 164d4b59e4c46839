/*
 * Checks that header names are RFC 9110 tokens and that values hold no CR, LF or NUL. A failure
 * throws IllegalArgumentException, both at construction and on every added value. Names are
 * compared without regard to ASCII case.
 */
#include "quarn/io/proto/HTTPHeader.h"

#include "quarn/exception/Exceptions.h"

namespace quarn::io::proto {

namespace {

// RFC 9110 token characters.
bool isTokenChar(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  // OR-ing 0x20 folds ASCII upper case onto lower case, so one range test covers both cases; for
  // example 'Q' (0x51) becomes 'q' (0x71).
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  switch (c) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+': case '-':
    case '.': case '^': case '_': case '`': case '|': case '~':
      return true;
    default:
      return false;
  }
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

}  // namespace

HTTPHeader::HTTPHeader(std::string name, std::string value) : name_(std::move(name)) {
  // The name is validated first, and the constructor's addValue leaves at least one value, which
  // getFirstValue depends on.
  checkName(name_);
  addValue(std::move(value));
}

void HTTPHeader::addValue(std::string value) {
  checkValue(value);
  values_.push_back(std::move(value));
}

bool HTTPHeader::hasName(std::string_view name) const {
  // Names of different lengths cannot match; otherwise the bytes are compared one by one after
  // lower().
  if (name.size() != name_.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (lower(name[i]) != lower(name_[i])) return false;
  }
  return true;
}

void HTTPHeader::checkName(std::string_view name) {
  if (name.empty()) throw exception::IllegalArgumentException("HTTP header name cannot be empty");
  for (const char c : name) {
    if (!isTokenChar(static_cast<unsigned char>(c))) {
      throw exception::IllegalArgumentException("HTTP header name holds a character that is not "
                                                "allowed in a header name");
    }
  }
}

void HTTPHeader::checkValue(std::string_view value) {
  for (const char c : value) {
    if (c == '\r' || c == '\n' || c == '\0') {
      throw exception::IllegalArgumentException("HTTP header value cannot hold CR, LF or NUL");
    }
  }
}

}  // namespace quarn::io::proto
