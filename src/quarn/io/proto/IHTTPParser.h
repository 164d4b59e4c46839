#pragma once
// Reads one HTTP/1.1 message from bytes handed over in pieces, and tells its delegate what it
// finds. Owned by the code that reads the connection; one thread at a time.

#include <cstddef>

#include "quarn/base/BytesView.h"

namespace quarn::io::proto {

class IHTTPParser {
 public:
  virtual ~IHTTPParser() = default;

  // Takes the next bytes of the connection. Notifications reach the delegate from within the
  // call. After the outcome (complete or failed) further bytes are only counted as unparsed.
  virtual void parse(base::BytesView bytes) = 0;
  // True once the parser takes no more input: the request is complete or parsing failed.
  virtual bool isComplete() const = 0;
  virtual bool hasFailed() const = 0;
  // The connection ended: a request that is not complete fails.
  virtual void endOfInput() = 0;
  // How many bytes to read next: the rest of a body of known length, else a default piece; 0
  // once complete.
  virtual std::size_t getBytesWanted() const = 0;
};

}  // namespace quarn::io::proto
