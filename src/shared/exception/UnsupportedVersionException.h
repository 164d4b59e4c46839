#pragma once
// A document version outside the range that the document accepts; carries the rejected number so
// that a handler can report it. Immutable after construction; safe to read from any thread.

#include <cstdint>
#include <string>

#include "shared/exception/QuarnGatewayException.h"

namespace zrb::exception {

class UnsupportedVersionException : public QuarnGatewayException {
 public:
  UnsupportedVersionException(std::uint64_t version, const std::string& message);
  ~UnsupportedVersionException() override;

  std::string getName() const override;
  std::uint64_t getVersion() const;

 private:
  std::uint64_t version;
};

}  // namespace zrb::exception
