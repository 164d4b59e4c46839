#pragma once
// The layer's IURL: made by HTTPFactory::parseURL, immutable.

#include <memory>
#include <string>

#include "quarn/io/proto/IURL.h"

namespace quarn::io::proto {

class URL : public IURL {
 public:
  // Accepts "http://" or "https://" (any letter case), a host (name, IPv4 literal or bracketed
  // IPv6 literal), an optional port from 1 to 65535, and an optional path and query. User
  // information, fragments, spaces and control characters are refused. Raises
  // quarn::exception::IllegalArgumentException naming what is wrong (never the whole text, which
  // might carry a secret).
  static std::shared_ptr<URL> parse(const std::string& text);

  const std::string& getScheme() const override { return scheme_; }
  const std::string& getHost() const override { return host_; }
  std::uint16_t getPort() const override { return port_; }
  const std::string& getPath() const override { return path_; }
  bool isSecure() const override { return scheme_ == "https"; }
  const std::string& toString() const override { return text_; }

 private:
  URL() = default;

  std::string text_;
  std::string scheme_;
  std::string host_;
  std::uint16_t port_ = 0;
  std::string path_;
};

}  // namespace quarn::io::proto
