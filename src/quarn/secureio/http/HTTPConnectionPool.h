#pragma once
// Layer-internal: the idle connections of one HTTP client context, kept after a complete response
// that allowed it, so that the next task to the same server (through the same proxy, under the
// same security context) skips the connect and the TLS handshake. Bounded in number and in idle
// time. Thread-safe; closing happens outside the lock.

#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "quarn/io/net/IAsyncSocketConnection.h"
#include "quarn/io/net/IAsyncStream.h"
#include "quarn/io/net/IAsyncTimeoutStream.h"

namespace quarn::secureio::http {

class HTTPConnectionPool {
 public:
  // A connection idle longer than this is closed rather than reused: servers drop idle
  // connections on their own schedule, and a long-kept one would outlive changes of trust.
  static constexpr std::chrono::seconds kMaxIdleTime{30};
  // Idle connections kept in all, oldest dropped first.
  static constexpr std::size_t kMaxIdleConnections = 16;

  struct Connection {
    std::shared_ptr<io::IAsyncSocketConnection> owner;  // owns the TCP stream
    std::shared_ptr<io::IAsyncStream> stream;           // what requests are written to
    std::shared_ptr<io::IAsyncTimeoutStream> timed;     // the socket, which holds the limits
  };

  ~HTTPConnectionPool();

  // The most recently kept open connection for `key` under `context` (the security context it
  // was verified with), if any. The context is compared by identity and held weakly: a later
  // context at the same address never matches.
  std::optional<Connection> take(const std::string& key,
                                 const std::shared_ptr<const void>& context);
  void put(const std::string& key, const std::shared_ptr<const void>& context,
           Connection connection);
  // Closes every idle connection.
  void clear();

 private:
  struct Entry {
    std::string key;
    std::weak_ptr<const void> context;
    Connection connection;
    std::chrono::steady_clock::time_point since;
  };
  static void close(const Connection& connection);

  std::mutex mutex_;
  std::deque<Entry> idle_;  // guarded by mutex_; oldest first
};

}  // namespace quarn::secureio::http
