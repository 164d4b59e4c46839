#pragma once
// The layer's request parser: Boost.Beast's HTTP/1.1 parser fed piece by piece, with limits on
// the header and body sizes. Made by HTTPFactory::requestParser; see IHTTPParser.

#include <cstddef>
#include <memory>

#include "quarn/io/proto/IHTTPParser.h"
#include "quarn/io/proto/IHTTPRequestParserDelegate.h"

namespace quarn::io::proto {

class HTTPRequestParser : public IHTTPParser {
 public:
  // Request line and headers together, and the body, each at most this many bytes by default.
  static constexpr std::size_t kDefaultHeaderLimit = 65536;
  static constexpr std::size_t kDefaultBodyLimit = 65536;
  // Header fields of one request at most. Every request this layer serves carries a handful, and
  // common servers refuse more than 100 by default (Apache's LimitRequestFields); a peer cannot
  // make a request of many tiny fields cost more than one of a few large ones.
  static constexpr std::size_t kMaximumHeaderFields = 100;
  // Bytes asked for when the parser cannot tell how many are left.
  static constexpr std::size_t kDefaultReadSize = 8192;

  HTTPRequestParser(std::shared_ptr<IHTTPRequestParserDelegate> delegate,
                    std::size_t headerLimit = kDefaultHeaderLimit,
                    std::size_t bodyLimit = kDefaultBodyLimit);
  ~HTTPRequestParser() override;

  void parse(base::BytesView bytes) override;
  bool isComplete() const override;
  bool hasFailed() const override;
  void endOfInput() override;
  std::size_t getBytesWanted() const override;

 private:
  struct State;  // keeps Beast out of this header
  std::unique_ptr<State> state_;
};

}  // namespace quarn::io::proto
