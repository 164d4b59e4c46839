/*
 * Keeps idle connections in one oldest-first deque, guarded by one mutex. take drops entries past
 * their idle time and hands out the newest one that fits. put adds at the back and drops the
 * oldest when full. Each call closes connections only after it has released the lock.
 */
#include "quarn/secureio/http/HTTPConnectionPool.h"

#include <vector>

namespace quarn::secureio::http {

HTTPConnectionPool::~HTTPConnectionPool() { clear(); }

// The stream is closed before its owning connection is cancelled.
void HTTPConnectionPool::close(const Connection& connection) {
  if (connection.stream != nullptr) connection.stream->close();
  if (connection.owner != nullptr) connection.owner->cancel();
}

std::optional<HTTPConnectionPool::Connection> HTTPConnectionPool::take(
    const std::string& key, const std::shared_ptr<const void>& context) {
  // Expired connections are gathered here and closed after the lock is released.
  std::vector<Connection> expired;
  std::optional<Connection> found;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    // Entries sit in order of being kept, so the scan stops at the first one still fresh. For
    // example, with entries kept at 0 s and 40 s and a take at 45 s, the first (45 s idle) is
    // closed and the second (5 s idle) stays.
    while (!idle_.empty() && now - idle_.front().since > kMaxIdleTime) {
      expired.push_back(std::move(idle_.front().connection));
      idle_.pop_front();
    }
    // The scan runs from newest to oldest, which hands out the most recently kept match.
    for (auto it = idle_.rbegin(); it != idle_.rend(); ++it) {
      if (it->key != key) continue;
      // Neither control block orders before the other only when both pointers share an owner. This
      // makes the comparison one of identity, and it still works after the weak pointer has
      // expired.
      if (it->context.owner_before(context) || context.owner_before(it->context)) continue;
      if (!it->connection.stream->isOpen()) continue;
      found = std::move(it->connection);
      // `std::next(it).base()` is the forward iterator to the same element that `it` points at.
      idle_.erase(std::next(it).base());
      break;
    }
  }
  for (const auto& connection : expired) close(connection);
  return found;
}

void HTTPConnectionPool::put(const std::string& key, const std::shared_ptr<const void>& context,
                             Connection connection) {
  std::optional<Connection> dropped;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // When the pool is full, the oldest entry gives way to the new one.
    if (idle_.size() >= kMaxIdleConnections) {
      dropped = std::move(idle_.front().connection);
      idle_.pop_front();
    }
    idle_.push_back({key, context, std::move(connection), std::chrono::steady_clock::now()});
  }
  if (dropped) close(*dropped);
}

void HTTPConnectionPool::clear() {
  std::deque<Entry> idle;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    idle.swap(idle_);
  }
  for (const auto& entry : idle) close(entry.connection);
}

}  // namespace quarn::secureio::http
