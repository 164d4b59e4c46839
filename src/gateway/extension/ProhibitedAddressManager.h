#pragma once
// The static list of addresses that no client may reach through the gateway, whatever its ACL
// says. Beside the listed texts, every address through which a target would reach the gateway's
// own host (127.0.0.0/8, ::1, ::ffff:127.0.0.0/104, 0.0.0.0, ::) is refused, compared by value,
// so that no other spelling of a loopback address slips through; listed address texts are
// compared by value too.
//
// A host name is resolved once; the host is prohibited when any address it gives is, and only
// the addresses that were checked are handed out for the connect, so that a name cannot pass
// the check and then resolve to a prohibited address on the connect. Lookups run on worker
// threads of the manager's own, never on a client I/O thread, taken fairly from per-user queues
// (FairLookupQueue): a resolver that hangs for one user stalls no other user's traffic.
//
// Ownership: held by shared_ptr by the controller and by every extension handler. The lookup
// workers hold only the list, never the manager, so the manager is always released outside
// them; its destructor waits for lookups already running. Threads: any.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gateway/extension/FairLookupQueue.h"
#include "quarn/io/net/IIOContext.h"

namespace zrb::core {

// The outcome of checking one target host.
struct TargetScreening {
  bool prohibited = false;
  // The host's addresses (dotted or compressed IPv6 texts), all checked; empty when prohibited
  // or when the lookup failed.
  std::vector<std::string> addresses;
  // The lookup's failure text, when it failed or was refused.
  std::string lookupError;
  // The lookup was dropped unrun: its extension had closed.
  bool dropped = false;
};

class ProhibitedAddressManager {
 public:
  // Resolves a host name to address texts; raises a std::exception when it cannot.
  using Resolver = std::function<std::vector<std::string>(const std::string& host)>;
  using ScreeningCallback = std::function<void(TargetScreening)>;

  // Lookups that may hang at once before further lookups wait behind them (each user may hold
  // only FairLookupQueue::Limits::runningPerUser of them).
  static constexpr std::size_t kDefaultLookupThreads = 8;
  // The failure text of a lookup refused because too many are pending.
  static constexpr const char* kTooManyLookups = "too many host name lookups pending";

  struct Options {
    // Empty: the platform's resolver (DNSUtil::lookup on the manager's I/O context).
    Resolver resolver;
    // Loopback addresses exempted from the built-in loopback rule, so that tests can reach
    // targets on 127.0.0.2 and up. Production passes none. A listed address, the unspecified
    // addresses and anything but a loopback address are not exempted; each entry is logged with
    // what became of it.
    std::vector<std::string> reachableLoopbackAddresses;
    std::size_t lookupThreads = kDefaultLookupThreads;
    FairLookupQueue::Limits lookupLimits;
  };

  // Whose lookup it is: the user it is queued for, and whether it is still wanted when its
  // turn comes (empty: always).
  struct LookupOwner {
    std::string user;
    std::function<bool()> wanted;
  };

  explicit ProhibitedAddressManager(std::shared_ptr<quarn::io::IIOContext> context);
  ProhibitedAddressManager(std::shared_ptr<quarn::io::IIOContext> context,
                           std::vector<std::string> addresses);
  ProhibitedAddressManager(std::shared_ptr<quarn::io::IIOContext> context,
                           std::vector<std::string> addresses, Options options);
  ~ProhibitedAddressManager();
  ProhibitedAddressManager(const ProhibitedAddressManager&) = delete;
  ProhibitedAddressManager& operator=(const ProhibitedAddressManager&) = delete;

  // Blocking: resolves a host name on the calling thread. Not for client I/O threads.
  bool isProhibited(const std::string& host) const;
  TargetScreening screen(const std::string& host) const;

  // The screening of a host that needs no lookup (a listed text or an address literal), or
  // empty when the host is a name that must be resolved.
  std::optional<TargetScreening> screenWithoutLookup(const std::string& host) const;
  // Screens `host` on a lookup worker and calls `done` there with the outcome. Lookups wait in
  // their owner's queue, taken in turn with other users' queues; `done` gets a screening with
  // `dropped` set, on a lookup worker, when the lookup is no longer wanted when its turn comes,
  // and one with the failure kTooManyLookups, at once on the calling thread, when the owner's
  // or the manager's cap of pending lookups is reached.
  void screenAsync(const std::string& host, LookupOwner owner, ScreeningCallback done) const;
  // The same for an owner of no name that always wants its lookup.
  void screenAsync(const std::string& host, ScreeningCallback done) const;

  // Appends each text not yet listed, in the given order.
  void addProhibitedAddresses(const std::vector<std::string>& addresses);
  std::vector<std::string> getProhibitedAddresses() const;

 private:
  class List;

  // Shared with the lookup tasks (never the manager itself).
  const std::shared_ptr<List> list_;
  // Shared with the drain tasks on the lookup workers.
  const std::shared_ptr<FairLookupQueue> queue_;
  // Owned here alone, so that it is never released on one of its own threads.
  const std::shared_ptr<quarn::io::IIOContext> lookupContext_;
};

}  // namespace zrb::core
