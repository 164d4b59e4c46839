#pragma once
// tests/tools/tls-holder (Python's OpenSSL binding) run beside a test: TLS connections to a port,
// held past their handshake from the source addresses given, silent or dripping the bytes of a
// TLS record that never ends. The test waits on the state the tool writes (one character per
// connection: 'o' open, 'c' closed by the server, 'f' handshake failed). The tool ends when the
// object goes.

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "support/ProgramRun.h"

namespace zrb::core::testing {

class TlsHolder {
 public:
  // `dripSeconds` 0: silent connections.
  TlsHolder(const std::string& directory, std::uint16_t port,
            const std::vector<std::string>& sources, double dripSeconds = 0);
  ~TlsHolder();
  TlsHolder(const TlsHolder&) = delete;
  TlsHolder& operator=(const TlsHolder&) = delete;

  // Waits until the state holds `count` connections in `state` ('o', 'c' or 'f') and every
  // handshake has been tried; returns the state then, or the last one seen when `timeout` passed.
  std::string waitFor(char state, std::size_t count, std::chrono::milliseconds timeout);
  std::string status() const;

 private:
  std::string statusFile_;
  std::string stopFile_;
  std::size_t connections_;
  std::future<zrb::testing::ProgramResult> run_;
};

}  // namespace zrb::core::testing
