#pragma once
// Small text helpers. ASCII-only case mapping: keys, header names and host names are ASCII, and
// locale-dependent mapping would make comparisons differ between machines. Stateless.

#include <string>
#include <string_view>
#include <vector>

namespace quarn::base {

class StringUtil {
 public:
  static std::string toUpper(std::string_view text);
  static std::string toLower(std::string_view text);
  static bool startsWith(std::string_view text, std::string_view prefix) noexcept;
  static bool endsWith(std::string_view text, std::string_view suffix) noexcept;
  // Splits at every occurrence of `separator`; empty pieces are kept, so "a::b" gives three.
  // An empty text gives one empty piece.
  static std::vector<std::string> split(std::string_view text, std::string_view separator);
  static std::string join(const std::vector<std::string>& pieces, std::string_view separator);
  // True when `marker` occurs anywhere in the bytes.
  template <typename Bytes>
  static bool hasMarker(const Bytes& bytes, std::string_view marker) {
    return contains(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                    marker);
  }
  static bool contains(std::string_view text, std::string_view part) noexcept;
  static std::string trim(std::string_view text);
};

}  // namespace quarn::base
