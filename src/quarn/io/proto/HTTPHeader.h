#pragma once
// One header of an HTTP message: a name and its values in the order they were added or received.
// Plain value type. Names compare without regard to ASCII case (as HTTP defines them).
//
// Names must be HTTP tokens and values must hold no CR, LF or NUL: a header is never a way to
// inject further headers. Violations raise quarn::exception::IllegalArgumentException.

#include <string>
#include <string_view>
#include <vector>

namespace quarn::io::proto {

class HTTPHeader {
 public:
  HTTPHeader(std::string name, std::string value);

  const std::string& getName() const { return name_; }
  const std::vector<std::string>& getValues() const { return values_; }
  // Every header holds at least one value.
  const std::string& getFirstValue() const { return values_.front(); }
  void addValue(std::string value);

  bool hasName(std::string_view name) const;

  static void checkName(std::string_view name);
  static void checkValue(std::string_view value);

 private:
  std::string name_;
  std::vector<std::string> values_;
};

}  // namespace quarn::io::proto
