#pragma once
// The request methods an HTTP request can carry. The numbers are part of the interface (the
// program code passes 1 for its signed requests).

#include <string_view>

namespace quarn::io::proto {

class HTTPMethod {
 public:
  enum Type : int { kGet = 0, kPost = 1, kPut = 2, kDelete = 3, kHead = 4 };

  // "GET", "POST", ...; an unknown value raises IllegalArgumentException.
  static std::string_view toText(Type method);
};

}  // namespace quarn::io::proto
