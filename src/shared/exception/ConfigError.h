#pragma once
// The exception of every configuration failure (parsing, migration, checks, loading). Stands
// outside the QuarnGatewayException family on purpose: configuration handlers catch it alone.
// Immutable after construction; safe to read from any thread.

#include <stdexcept>
#include <string>

namespace zrb::config::exception {

class ConfigError : public std::runtime_error {
 public:
  explicit ConfigError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace zrb::config::exception
