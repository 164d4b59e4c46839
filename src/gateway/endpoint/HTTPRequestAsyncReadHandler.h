#pragma once
// Reads one HTTP request from a portal connection into its parser, piece by piece as the parser
// asks, and closes the connection when the request grows beyond its maximum, so that a peer
// cannot make the endpoint buffer more. The parser's delegate answers a complete request from
// within the parse call. One asynchronous chain per connection: one thread at a time.

#include <cstdint>
#include <memory>
#include <string>

#include "quarn/base/SafeByteAllocator.h"
#include "quarn/io/net/IAsyncReadHandler.h"
#include "quarn/io/net/IAsyncStream.h"
#include "quarn/io/proto/IHTTPParser.h"
#include "quarn/io/proto/IHTTPRequestParserDelegate.h"

namespace zrb::core {

class HTTPRequestAsyncReadHandler
    : public quarn::io::IAsyncReadHandler,
      public std::enable_shared_from_this<HTTPRequestAsyncReadHandler> {
 public:
  // Null parser: IllegalArgumentException "Parser cannot be null in read handler".
  HTTPRequestAsyncReadHandler(
      std::shared_ptr<quarn::io::proto::IHTTPParser> parser,
      std::shared_ptr<quarn::io::proto::IHTTPRequestParserDelegate> delegate,
      const std::weak_ptr<quarn::io::IAsyncStream>& stream, std::string name,
      std::uint64_t maximum);
  ~HTTPRequestAsyncReadHandler() override;

  void readCompleted(const quarn::io::ErrorCode& error) override;
  quarn::base::SecureBytes& getBuffer() override { return buffer; }

 private:
  quarn::base::SecureBytes buffer;
  const std::shared_ptr<quarn::io::proto::IHTTPParser> parser;
  // Kept alive as long as the reading goes on.
  const std::shared_ptr<quarn::io::proto::IHTTPRequestParserDelegate> delegate;
  const std::weak_ptr<quarn::io::IAsyncStream> stream;
  const std::string name;
  std::uint64_t bytesRead = 0;
  const std::uint64_t maximum;
};

}  // namespace zrb::core
