#pragma once
// Reads one HTTP request from a portal connection into its parser, piece by piece as the parser
// asks, and closes the connection when the request grows beyond its maximum, so that a peer
// cannot make the endpoint buffer more, or is not complete within its time limit from the start
// of the reading, so that a peer cannot hold the connection by dripping a request a byte at a
// time, or by dripping bytes that never make a byte of the request at all (the stream's own limit
// applies to each read alone). The parser's delegate answers a complete
// request from within the parse call. One asynchronous chain per connection: one thread at a
// time, besides the request timer, which only closes the stream.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "quarn/base/SafeByteAllocator.h"
#include "quarn/io/net/IAsyncReadHandler.h"
#include "quarn/io/net/IAsyncStream.h"
#include "quarn/io/net/IDeadlineTimer.h"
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

  // The whole request (line, headers and body) must arrive within `milliseconds` of this call,
  // or the stream is closed; the timer is armed here and the first read is taken as started.
  // Call just before the first read. 0 or a null timer: no limit.
  void limitRequestTime(std::shared_ptr<quarn::io::IDeadlineTimer> timer,
                        std::uint32_t milliseconds);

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

  // Shared with the request timer's handler, which may run beside readCompleted.
  struct RequestClock {
    std::weak_ptr<quarn::io::IAsyncStream> stream;
    std::string name;
    std::uint32_t milliseconds = 0;
    std::atomic<bool> reading{false};  // a read of the request is pending
    std::atomic<bool> expired{false};
    // The end of the connection was logged (by the timer or by a failed read).
    std::atomic<bool> reported{false};
    // Closes the stream; logs why unless the end was logged already.
    void cutRequest();
  };
  class RequestTimerHandler;
  // False when the limit has passed (the stream is cut).
  bool withinRequestTime();

  std::shared_ptr<quarn::io::IDeadlineTimer> requestTimer;
  std::shared_ptr<RequestClock> requestClock;
};

}  // namespace zrb::core
