#pragma once
// The platform layer's own version text, printed beside the program version.

#include <string>

namespace quarn::base {

class Version {
 public:
  static std::string getString();
};

}  // namespace quarn::base
