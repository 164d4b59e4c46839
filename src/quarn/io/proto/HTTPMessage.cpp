#include "quarn/io/proto/HTTPMessage.h"

#include "quarn/exception/Exceptions.h"

namespace quarn::io::proto {

void checkNotFramingHeader(std::string_view name) {
  // The serializer derives these from the message itself; a second, different copy would let a
  // peer read the message differently than we wrote it (request smuggling).
  static constexpr std::string_view kFraming[] = {"Content-Length", "Transfer-Encoding", "Host",
                                                  "Connection"};
  const HTTPHeader probe(std::string(name), "");
  for (const auto framing : kFraming) {
    if (probe.hasName(framing)) {
      throw exception::IllegalArgumentException("The header " + std::string(framing) +
                                                " is set by the HTTP layer");
    }
  }
}

}  // namespace quarn::io::proto
