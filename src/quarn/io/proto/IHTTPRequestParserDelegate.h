#pragma once
// Receives what a request parser finds (HTTPFactory::requestParser). Implemented by program code.
// Every notification is called synchronously from within IHTTPParser::parse or endOfInput, on the
// thread that called it; the parser holds the delegate by a shared pointer.
//
// A parser reports exactly one outcome: requestCompleted or parsingFailed, never both.

#include <cstddef>
#include <memory>
#include <string>

#include "quarn/base/BytesView.h"
#include "quarn/io/proto/IHTTPRequest.h"

namespace quarn::io::proto {

class IHTTPRequestParserDelegate {
 public:
  virtual ~IHTTPRequestParserDelegate() = default;

  // The request line and headers are complete; the body (if any) follows.
  virtual void headersReceived(const std::shared_ptr<IHTTPRequest>& request) { (void)request; }
  // The bytes are not a valid request, the request is larger than the parser's limits, or the
  // input ended before the request was complete. The parser takes no more input.
  virtual void parsingFailed(const std::string& error) = 0;
  // The next piece of the (de-chunked) body, in order. Only valid during the call.
  virtual void bodyDataReceived(base::BytesView bytes) = 0;
  // The whole request has arrived. Its body is left empty: the pieces went to bodyDataReceived.
  virtual void requestCompleted(const std::shared_ptr<IHTTPRequest>& request) = 0;
  // Bytes that followed the complete request (a pipelined second request); they are dropped.
  virtual void unparsedDataReceived(std::size_t size) { (void)size; }
};

}  // namespace quarn::io::proto
