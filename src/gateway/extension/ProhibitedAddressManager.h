#pragma once
// The static list of addresses that no client may reach through the gateway, whatever its ACL
// says. Beside the listed texts, every address through which a target would reach the gateway's
// own host (127.0.0.0/8, ::1, ::ffff:127.0.0.0/104, 0.0.0.0, ::) is refused, compared by value,
// so that no other spelling of a loopback address slips through; listed address texts are
// compared by value too.
//
// A host name is resolved once; the host is prohibited when any address it gives is, and only
// the addresses that were checked are handed out for the connect, so that a name cannot pass
// the check and then resolve to a prohibited address on the connect. Lookups are asynchronous
// (they hold no thread while they wait for an answer), run on an I/O context of the manager's
// own, never on a client I/O thread, and each ends by its deadline. They are taken fairly from
// per-user queues (FairLookupQueue), so that a resolver that never answers one user's names
// stalls no other user's traffic; a lookup whose extension goes is withdrawn at once
// (LookupTicket).
//
// Ownership: held by shared_ptr by the controller and by every extension handler. The lookups
// hold only the list and the queue, never the manager or its resolver strongly, so the manager is
// always released outside them; its destructor stops its lookup context, and lookups still
// pending then end without their callbacks. Threads: any.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gateway/extension/FairLookupQueue.h"
#include "gateway/extension/LookupTicket.h"
#include "quarn/io/net/IHostResolver.h"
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
  // The lookup was dropped unrun: its extension had closed when its turn came.
  bool dropped = false;
};

class ProhibitedAddressManager {
 public:
  using ScreeningCallback = std::function<void(TargetScreening)>;

  // The threads of the manager's lookup context. They only drive the resolver (read its sockets
  // and the hosts file) and hand the answers over: a lookup waiting for an answer holds none.
  static constexpr std::size_t kDefaultLookupThreads = 2;
  // How long a lookup may take before it fails and gives its place up. The C library's resolver
  // waits 5 s for a server before it asks again; within this figure the resolver asks a silent
  // server three times (after 1 s and 3 s), and a client's connect is not held much longer than a
  // slow name server holds it anyway.
  static constexpr std::chrono::milliseconds kLookupDeadline{5000};
  // The failure text of a lookup refused because too many are pending.
  static constexpr const char* kTooManyLookups = "too many host name lookups pending";

  struct Options {
    // Empty: the platform's resolver (HostResolver, the system's configuration) on the manager's
    // lookup context. A resolver given here answers on its own context, and must not hold the
    // manager.
    std::shared_ptr<quarn::io::IHostResolver> resolver;
    // Loopback addresses exempted from the built-in loopback rule, so that tests can reach
    // targets on 127.0.0.2 and up. Production passes none. A listed address, the unspecified
    // addresses and anything but a loopback address are not exempted; each entry is logged with
    // what became of it.
    std::vector<std::string> reachableLoopbackAddresses;
    std::size_t lookupThreads = kDefaultLookupThreads;
    FairLookupQueue::Limits lookupLimits;
    std::chrono::milliseconds lookupDeadline = kLookupDeadline;
  };

  // Whose lookup it is: the user it is queued for, whether it is still wanted when its turn
  // comes (empty: always), and the ticket whose release withdraws it (empty: none).
  struct LookupOwner {
    std::string user;
    std::function<bool()> wanted;
    std::shared_ptr<LookupTicket> ticket;
  };

  explicit ProhibitedAddressManager(std::shared_ptr<quarn::io::IIOContext> context);
  ProhibitedAddressManager(std::shared_ptr<quarn::io::IIOContext> context,
                           std::vector<std::string> addresses);
  ProhibitedAddressManager(std::shared_ptr<quarn::io::IIOContext> context,
                           std::vector<std::string> addresses, Options options);
  ~ProhibitedAddressManager();
  ProhibitedAddressManager(const ProhibitedAddressManager&) = delete;
  ProhibitedAddressManager& operator=(const ProhibitedAddressManager&) = delete;

  // Blocking: waits on the calling thread for the lookup of a host name (queued for the user of
  // no name). Not for client I/O threads, nor for the lookup context's.
  bool isProhibited(const std::string& host) const;
  TargetScreening screen(const std::string& host) const;

  // The screening of a host that needs no lookup (a listed text or an address literal), or
  // empty when the host is a name that must be resolved.
  std::optional<TargetScreening> screenWithoutLookup(const std::string& host) const;
  // Screens `host` with an asynchronous lookup and calls `done` with the outcome on a thread of
  // the lookup context. Lookups wait in their owner's queue, taken in turn with other users'
  // queues; a lookup past the deadline fails (its screening carries the failure text, as any
  // failed lookup's). `done` gets a screening with `dropped` set when the lookup is no longer
  // wanted when its turn comes (on the thread that gave it its turn), and one with the failure
  // kTooManyLookups, at once on the calling thread, when the owner's or the manager's cap of
  // pending lookups is reached. A lookup withdrawn through its ticket never calls `done`.
  void screenAsync(const std::string& host, LookupOwner owner, ScreeningCallback done) const;
  // The same for an owner of no name that always wants its lookup.
  void screenAsync(const std::string& host, ScreeningCallback done) const;

  // Lookups waiting or in flight, all users.
  std::size_t pendingLookups() const;

  // Appends each text not yet listed, in the given order.
  void addProhibitedAddresses(const std::vector<std::string>& addresses);
  std::vector<std::string> getProhibitedAddresses() const;

 private:
  class List;
  struct Pending;

  // Starts a lookup that the queue has given its turn.
  static void start(const std::shared_ptr<Pending>& pending, FairLookupQueue::Id id);
  // The lookup's answer: frees its place, hands the screening over, starts the next lookups.
  static void finish(const std::shared_ptr<Pending>& pending, FairLookupQueue::Id id,
                     const quarn::io::ErrorCode& error, const std::vector<std::string>& addresses);

  // Shared with the lookups (never the manager itself).
  const std::shared_ptr<List> list_;
  const std::shared_ptr<FairLookupQueue> queue_;
  const std::chrono::milliseconds deadline_;
  // Owned here alone (the default resolver holds it too, and is owned here alone), so that it is
  // never released on one of its own threads.
  const std::shared_ptr<quarn::io::IIOContext> lookupContext_;
  // Lookups hold it weakly.
  const std::shared_ptr<quarn::io::IHostResolver> resolver_;
};

}  // namespace zrb::core
