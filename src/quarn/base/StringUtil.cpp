/*
 * Implements the ASCII text helpers: case mapping, prefix and suffix tests, splitting, joining,
 * searching and trimming. Each function reads a string_view and returns a new string or vector, so
 * the caller's text is never changed.
 */
#include "quarn/base/StringUtil.h"

namespace quarn::base {

namespace {
// Only 'a' to 'z' change; any other byte, including non-ASCII ones, comes back as it is.
char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
// The six C whitespace characters, fixed here rather than taken from the locale.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }
}  // namespace

std::string StringUtil::toUpper(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = upper(c);
  return result;
}

std::string StringUtil::toLower(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = lower(c);
  return result;
}

bool StringUtil::startsWith(std::string_view text, std::string_view prefix) noexcept {
  return text.starts_with(prefix);
}

bool StringUtil::endsWith(std::string_view text, std::string_view suffix) noexcept {
  return text.ends_with(suffix);
}

std::vector<std::string> StringUtil::split(std::string_view text, std::string_view separator) {
  std::vector<std::string> pieces;
  // An empty separator would match at every position without ever moving start forward, so the
  // whole text is returned as one piece instead.
  if (separator.empty()) {
    pieces.emplace_back(text);
    return pieces;
  }
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = text.find(separator, start);
    if (at == std::string_view::npos) {
      pieces.emplace_back(text.substr(start));
      return pieces;
    }
    pieces.emplace_back(text.substr(start, at - start));
    // Skipping the separator's full length means "a:::b" split on "::" gives "a" and ":b".
    start = at + separator.size();
  }
}

std::string StringUtil::join(const std::vector<std::string>& pieces, std::string_view separator) {
  std::string result;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    // The separator goes only between pieces: an empty vector gives an empty string, and a single
    // piece comes back unchanged.
    if (i > 0) result.append(separator);
    result.append(pieces[i]);
  }
  return result;
}

bool StringUtil::contains(std::string_view text, std::string_view part) noexcept {
  return text.find(part) != std::string_view::npos;
}

// Blanks are dropped at both ends only; inner blanks stay, so "  a b \n" gives "a b".
std::string StringUtil::trim(std::string_view text) {
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  return std::string(text);
}

}  // namespace quarn::base
