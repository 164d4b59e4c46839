/*
 * Maps each HTTPMethod value to its request-line text. A value outside the enum, such as
 * static_cast<Type>(7), falls past the switch and throws.
 */
#include "quarn/io/proto/HTTPMethod.h"

#include <string>

#include "quarn/exception/Exceptions.h"

namespace quarn::io::proto {

std::string_view HTTPMethod::toText(Type method) {
  switch (method) {
    case kGet: return "GET";
    case kPost: return "POST";
    case kPut: return "PUT";
    case kDelete: return "DELETE";
    case kHead: return "HEAD";
  }
  throw exception::IllegalArgumentException("Unknown HTTP method " +
                                            std::to_string(static_cast<int>(method)));
}

}  // namespace quarn::io::proto
