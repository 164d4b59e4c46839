#pragma once
// A plain-TCP test server on 127.0.0.2 that reads each connection's request as the portal-facing
// endpoint does (8192 bytes first, then what the parser wants, at most 65536 bytes in all) and
// answers: 200 with "<method> <target> <body bytes>" and the body for a complete request, 400
// with the parser's error for a failed one; over the cap it closes without an answer. One
// request per connection; the connection is closed after the answer.

#include <cstdint>
#include <memory>

#include "quarn/io/net/IAsyncSocketServer.h"
#include "quarn/io/net/IIOContext.h"

namespace quarn::io::proto::testing {

class RequestReadingServer {
 public:
  static constexpr std::size_t kFirstRead = 8192;
  static constexpr std::size_t kMaxRequestBytes = 65536;

  RequestReadingServer();
  ~RequestReadingServer();
  std::uint16_t port() const { return server_->getPort(); }

 private:
  std::shared_ptr<IIOContext> context_;
  std::shared_ptr<IAsyncSocketServer> server_;
};

}  // namespace quarn::io::proto::testing
