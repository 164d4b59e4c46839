#pragma once
// The IHostResolver of the system: c-ares, driven by an I/O context (its sockets are watched by
// the context, its retries by a timer; nothing blocks a worker thread). Each lookup has a
// resolver channel of its own, so that cancelling it or reaching its deadline closes its sockets
// at once and no lookup waits behind another. Names are looked up as the C library's resolver
// does: the hosts file first (/etc/hosts), then the DNS servers of /etc/resolv.conf, both read
// afresh for every lookup; an address literal gives itself.
//
// Ownership: held by shared_ptr by whoever starts lookups. The I/O context is not owned: it must
// outlive the lookups (stopping it drops the pending lookups with their handlers, uncalled), and
// a lookup started after it has gone raises IllegalStateException. A lookup in flight keeps what
// it uses. Threads: any.

#include <memory>
#include <string>
#include <vector>

#include "quarn/io/net/IHostResolver.h"
#include "quarn/io/net/IIOContext.h"

namespace quarn::io {

class HostResolver final : public IHostResolver {
 public:
  // With no `servers`, the system's configuration. Otherwise the DNS servers to ask instead of
  // those of /etc/resolv.conf, as "address" or "address:port" ("[address]:port" for IPv6);
  // raises quarn::exception::IllegalArgumentException when one cannot be read.
  explicit HostResolver(std::shared_ptr<IIOContext> context,
                        std::vector<std::string> servers = {});

  std::shared_ptr<IHostLookup> resolve(const std::string& host,
                                       std::chrono::milliseconds deadline,
                                       Handler handler) override;

 private:
  const std::weak_ptr<IIOContext> context_;
  const std::string servers_;  // comma-separated, empty for the system's
};

}  // namespace quarn::io
