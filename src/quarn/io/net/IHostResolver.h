#pragma once
// Asynchronous host name resolution: a lookup has a deadline, after which it fails and holds
// nothing, and can be cancelled at any time. Made by HostResolver (the system's resolver
// configuration) or by tests (answers of their own). Held by shared_ptr by whoever starts
// lookups. Any thread.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "quarn/io/net/ErrorCode.h"

namespace quarn::io {

// One lookup in flight; the resolver keeps it until it ends.
class IHostLookup {
 public:
  virtual ~IHostLookup() = default;
  // Ends the lookup at once, if it has not ended: its handler gets the canceled error code
  // (ErrorCodeUtil::canceled). Any thread.
  virtual void cancel() = 0;
};

class IHostResolver {
 public:
  // The addresses of the host as texts (IPv4 dotted, IPv6 in inet_ntop's compressed form),
  // without duplicates, in the resolver's order; or the failure (then no address). A lookup past
  // its deadline gets ErrorCodeUtil::timedOut().
  using Handler = std::function<void(const ErrorCode& error, std::vector<std::string> addresses)>;

  virtual ~IHostResolver() = default;

  // Starts looking `host` up. `handler` runs exactly once, never inside this call, on a worker
  // thread of the resolver's I/O context.
  virtual std::shared_ptr<IHostLookup> resolve(const std::string& host,
                                               std::chrono::milliseconds deadline,
                                               Handler handler) = 0;
};

}  // namespace quarn::io
