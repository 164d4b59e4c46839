/*
 * Screens target hosts against the prohibited list. List keeps the listed texts, their address
 * values and the exempted loopback addresses, and judges either a literal at once or a lookup's
 * answer. Each lookup's Pending carries its host and callback from stage to stage: screenAsync
 * queues it, the queue's pump calls start, which asks the resolver, and the answer reaches finish,
 * which frees the queue place, hands List::judge's screening over and pumps again. Pending's ended
 * flag lets the callback run at most once, and not at all when a withdrawal claims it first.
 */
#include "gateway/extension/ProhibitedAddressManager.h"

#include <algorithm>
#include <exception>
#include <future>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>

#include "gateway/common/ClientTextForLog.h"
#include "gateway/extension/AddressValue.h"
#include "quarn/io/net/ErrorCodeUtil.h"
#include "quarn/io/net/HostResolver.h"
#include "quarn/io/net/IOContextFactory.h"
#include "quarn/logging/Logger.h"

namespace zrb::core {

using quarn::logging::Logger;

class ProhibitedAddressManager::List {
 public:
  List(std::vector<std::string> addresses, const std::vector<std::string>& reachable) {
    // Copied as given (duplicates stay), as the controller hands it over.
    for (std::string& text : addresses) append(std::move(text));
    // Exemptions are weighed after every listed text is in, so a listed loopback address is
    // refused one.
    for (const std::string& text : reachable) exempt(text);
  }

  void add(const std::vector<std::string>& addresses) {
    std::unique_lock lock(mutex_);
    for (const std::string& text : addresses) {
      if (std::find(texts_.begin(), texts_.end(), text) == texts_.end()) append(text);
    }
  }

  std::vector<std::string> texts() const {
    std::shared_lock lock(mutex_);
    return texts_;
  }

  std::optional<TargetScreening> screenWithoutLookup(const std::string& host) const {
    std::shared_lock lock(mutex_);
    TargetScreening screening;
    // A listed text is matched exactly first, so a listed host name is prohibited with no lookup.
    if (std::find(texts_.begin(), texts_.end(), host) != texts_.end()) {
      screening.prohibited = true;
      return screening;
    }
    const auto value = AddressValue::parse(host);
    if (!value) return std::nullopt;
    screening.prohibited = isProhibitedLocked(*value);
    if (!screening.prohibited) screening.addresses.push_back(value->toText());
    return screening;
  }

  // The screening of `host` from its lookup's outcome.
  TargetScreening judge(const std::string& host, const quarn::io::ErrorCode& error,
                        const std::vector<std::string>& resolved,
                        std::chrono::milliseconds deadline) const {
    TargetScreening screening;
    // A failed lookup is not prohibited, but it carries no addresses, so there is nothing to
    // connect to.
    if (error) {
      const std::string reason =
          error == quarn::io::ErrorCodeUtil::timedOut()
              ? "no answer within " + std::to_string(deadline.count()) + " ms"
              : error.message();
      screening.lookupError = "Cannot resolve host '" + host + "': " + reason;
      const std::string printableHost = clientTextForLog(host);
      const std::string printableError = clientTextForLog(screening.lookupError);
      Logger::logFormattedMessage(Logger::kWarning,
                                  "Error looking up host %s in prohibited address check: %s",
                                  printableHost.c_str(), printableError.c_str());
      return screening;
    }
    // The lock is taken only here; the failure branch reads nothing of the list.
    std::shared_lock lock(mutex_);
    for (const std::string& text : resolved) {
      const bool listed = std::find(texts_.begin(), texts_.end(), text) != texts_.end();
      const auto value = AddressValue::parse(text);
      if (listed || (value && isProhibitedLocked(*value))) {
        screening.prohibited = true;
        screening.addresses.clear();
        return screening;
      }
      // Anything but an address cannot be connected to; it is left out.
      if (value) screening.addresses.push_back(value->toText());
    }
    return screening;
  }

 private:
  void append(std::string text) {
    // Names stay in texts_ for exact matching, and only literals go to values_. Callers hold the
    // lock or are constructing.
    if (auto value = AddressValue::parse(text)) values_.push_back(*value);
    texts_.push_back(std::move(text));
  }

  // Only a loopback address that is not listed can be exempted, and the log says exactly what
  // happened to each one asked for.
  void exempt(const std::string& text) {
    const std::string printable = acl::printableLogText(text);
    const auto value = AddressValue::parse(text);
    // The first check that fails names the refusal; an empty refusal means the address is
    // exempted.
    std::string refusal;
    if (!value) {
      refusal = "Not made reachable: " + printable + " is not an IP address";
    } else if (!value->isLoopbackOrUnspecified()) {
      refusal = "Not made reachable: " + printable + " is not a loopback address";
    } else if (std::find(values_.begin(), values_.end(), *value) != values_.end()) {
      refusal = "The loopback address " + printable + " stays refused: it is a prohibited address";
    } else if (*value == *AddressValue::parse("0.0.0.0") || *value == *AddressValue::parse("::")) {
      // Connecting to it reaches every service of this host, the prohibited ones included.
      refusal = "The address " + printable + " stays refused: it is the unspecified address";
    }
    if (!refusal.empty()) {
      Logger::logMessage(Logger::kWarning, refusal);
      return;
    }
    Logger::logFormattedMessage(Logger::kWarning, "Clients may reach the loopback address %s",
                                printable.c_str());
    reachable_.push_back(*value);
  }

  bool isProhibitedLocked(const AddressValue& value) const {
    if (std::find(values_.begin(), values_.end(), value) != values_.end()) return true;
    // The unspecified addresses are never exempted, so they are always refused here.
    return value.isLoopbackOrUnspecified() &&
           std::find(reachable_.begin(), reachable_.end(), value) == reachable_.end();
  }

  // Fixed after construction.
  std::vector<AddressValue> reachable_;

  mutable std::shared_mutex mutex_;  // guards the two below
  std::vector<std::string> texts_;
  std::vector<AddressValue> values_;  // the listed texts that are addresses
};

// One lookup: what its start, its answer and its withdrawal share.
struct ProhibitedAddressManager::Pending {
  Pending(std::string host, std::shared_ptr<List> list, std::weak_ptr<FairLookupQueue> queue,
          std::weak_ptr<quarn::io::IHostResolver> resolver, std::chrono::milliseconds deadline,
          ScreeningCallback done)
      : host(std::move(host)),
        list(std::move(list)),
        queue(std::move(queue)),
        resolver(std::move(resolver)),
        deadline(deadline),
        done(std::move(done)) {}

  // The callback, once: empty when the lookup has already ended or was withdrawn.
  ScreeningCallback take() {
    std::lock_guard lock(mutex);
    // ended is shared with withdraw: whichever claims it first decides whether the callback runs.
    if (ended) return {};
    ended = true;
    lookup.reset();
    return std::move(done);
  }

  // Ends the lookup without its callback; the callback and the lookup are let go here, outside
  // the lock.
  void withdraw() {
    std::shared_ptr<quarn::io::IHostLookup> inFlight;
    ScreeningCallback callback;
    {
      std::lock_guard lock(mutex);
      if (ended) return;
      ended = true;
      inFlight = std::move(lookup);
      callback = std::move(done);
    }
    // The lookup is cancelled after the lock is released. A lookup whose resolve has not returned
    // yet has no handle here, and start cancels it on finding ended set.
    if (inFlight) inFlight->cancel();
  }

  const std::string host;
  const std::shared_ptr<List> list;
  // Weak: the queue holds this lookup until its turn, the resolver its answer.
  const std::weak_ptr<FairLookupQueue> queue;
  const std::weak_ptr<quarn::io::IHostResolver> resolver;
  const std::chrono::milliseconds deadline;

  std::mutex mutex;  // guards the members below
  ScreeningCallback done;
  std::shared_ptr<quarn::io::IHostLookup> lookup;
  bool ended = false;
};

namespace {

// The platform's second parameter; the daemon passes 4 for every context it creates.
constexpr std::uint8_t kIOContextReserved = 4;

}  // namespace

ProhibitedAddressManager::ProhibitedAddressManager(std::shared_ptr<quarn::io::IIOContext> context)
    : ProhibitedAddressManager(std::move(context), {}) {}

// Default options mean no exemptions, the default limits and deadline, and the manager's own
// resolver and lookup context.
ProhibitedAddressManager::ProhibitedAddressManager(std::shared_ptr<quarn::io::IIOContext> context,
                                                   std::vector<std::string> addresses)
    : ProhibitedAddressManager(std::move(context), std::move(addresses), Options{}) {}

// The client I/O context is not used: lookups run on the manager's own context.
ProhibitedAddressManager::ProhibitedAddressManager(
    [[maybe_unused]] std::shared_ptr<quarn::io::IIOContext> context,
    std::vector<std::string> addresses, Options options)
    : list_(std::make_shared<List>(std::move(addresses), options.reachableLoopbackAddresses)),
      queue_(std::make_shared<FairLookupQueue>(options.lookupLimits)),
      deadline_(options.lookupDeadline),
      lookupContext_(options.resolver
                         ? nullptr
                         : quarn::io::IOContextFactory::createIOContext(
                               static_cast<std::uint8_t>(
                                   std::clamp<std::size_t>(options.lookupThreads, 1, 64)),
                               kIOContextReserved)),
      resolver_(options.resolver ? std::move(options.resolver)
                                 : std::make_shared<quarn::io::HostResolver>(lookupContext_)) {}

// A context exists only when no resolver was given; a given resolver's context is left to its
// owner.
ProhibitedAddressManager::~ProhibitedAddressManager() {
  if (lookupContext_) lookupContext_->stop();
}

bool ProhibitedAddressManager::isProhibited(const std::string& host) const {
  return screen(host).prohibited;
}

// A listed text or an address literal is answered at once; a name waits for screenAsync's
// callback, which sets the promise it holds a share of.
TargetScreening ProhibitedAddressManager::screen(const std::string& host) const {
  if (auto known = screenWithoutLookup(host)) return *known;
  auto answer = std::make_shared<std::promise<TargetScreening>>();
  auto future = answer->get_future();
  screenAsync(host, [answer](TargetScreening screening) {
    answer->set_value(std::move(screening));
  });
  // Also returns at once when the lookup was refused, because that callback ran on this thread
  // before get.
  return future.get();
}

std::optional<TargetScreening> ProhibitedAddressManager::screenWithoutLookup(
    const std::string& host) const {
  return list_->screenWithoutLookup(host);
}

void ProhibitedAddressManager::screenAsync(const std::string& host, LookupOwner owner,
                                           ScreeningCallback done) const {
  // Made before the push, so that start, drop and the refusal below share one callback, which take
  // hands out once.
  auto pending = std::make_shared<Pending>(host, list_, queue_, resolver_, deadline_,
                                           std::move(done));
  FairLookupQueue::Lookup lookup{
      std::move(owner.user), std::move(owner.wanted),
      [pending](FairLookupQueue::Id id) { start(pending, id); },
      [pending] {
        // Runs on the thread that pumped, after pump has already freed this lookup's place.
        if (auto callback = pending->take()) {
          TargetScreening dropped;
          dropped.dropped = true;
          callback(std::move(dropped));
        }
      }};
  const auto id = queue_->push(std::move(lookup));
  // Refused by a cap: the queue kept nothing, and the callback gets kTooManyLookups on this
  // thread.
  if (!id) {
    TargetScreening refused;
    refused.lookupError = kTooManyLookups;
    if (auto callback = pending->take()) callback(std::move(refused));
    return;
  }
  if (owner.ticket) {
    // Bound after the push, because the withdrawal needs the id; the queue and the Pending are
    // held weakly, so the ticket keeps neither alive.
    owner.ticket->bind([queue = std::weak_ptr<FairLookupQueue>(queue_), id = *id,
                        weak = std::weak_ptr<Pending>(pending)] {
      auto lookups = queue.lock();
      // False when the lookup has already ended or been withdrawn, and then nothing else is done.
      if (!lookups || !lookups->withdraw(id)) return;
      if (auto withdrawn = weak.lock()) withdrawn->withdraw();
      lookups->pump();
    });
  }
  // The new lookup may start here, on the calling thread, when a place is free.
  queue_->pump();
}

void ProhibitedAddressManager::screenAsync(const std::string& host, ScreeningCallback done) const {
  screenAsync(host, LookupOwner{}, std::move(done));
}

void ProhibitedAddressManager::start(const std::shared_ptr<Pending>& pending,
                                     FairLookupQueue::Id id) {
  // A gone resolver is reported like a failed lookup: finish frees the place, and the callback
  // gets the canceled error's message.
  const auto resolver = pending->resolver.lock();
  std::shared_ptr<quarn::io::IHostLookup> lookup;
  try {
    if (!resolver) throw std::runtime_error("the manager has gone");
    lookup = resolver->resolve(pending->host, pending->deadline,
                               [pending, id](const quarn::io::ErrorCode& error,
                                             std::vector<std::string> addresses) {
                                 finish(pending, id, error, addresses);
                               });
  } catch (const std::exception&) {
    // An exception from resolve ends the same way, so the place is freed even when resolve throws.
    finish(pending, id, quarn::io::ErrorCodeUtil::canceled(), {});
    return;
  }
  std::lock_guard lock(pending->mutex);
  if (pending->ended) {
    // Withdrawn meanwhile (or already answered, when cancelling changes nothing).
    lookup->cancel();
  } else {
    // Kept so that withdraw can cancel the lookup while it is in flight.
    pending->lookup = std::move(lookup);
  }
}

void ProhibitedAddressManager::finish(const std::shared_ptr<Pending>& pending,
                                      FairLookupQueue::Id id, const quarn::io::ErrorCode& error,
                                      const std::vector<std::string>& addresses) {
  // The place is free before the callback runs, so that the callback may queue again.
  const auto queue = pending->queue.lock();
  if (queue) queue->finished(id);
  if (auto callback = pending->take()) {
    // Judged now, against the list as it stands when the answer arrives, so addresses added while
    // the lookup ran count.
    callback(pending->list->judge(pending->host, error, addresses, pending->deadline));
  }
  if (queue) queue->pump();
}

std::size_t ProhibitedAddressManager::pendingLookups() const { return queue_->pending(); }

// Takes the List's exclusive lock; screenings and answers judged afterwards see the new texts.
void ProhibitedAddressManager::addProhibitedAddresses(const std::vector<std::string>& addresses) {
  list_->add(addresses);
}

std::vector<std::string> ProhibitedAddressManager::getProhibitedAddresses() const {
  return list_->texts();
}

}  // namespace zrb::core
