#include "gateway/extension/ProhibitedAddressManager.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <shared_mutex>

#include "gateway/common/ClientTextForLog.h"
#include "gateway/extension/AddressValue.h"
#include "quarn/io/net/DNSUtil.h"
#include "quarn/io/net/IOContextFactory.h"
#include "quarn/logging/Logger.h"

namespace zrb::core {

using quarn::logging::Logger;

class ProhibitedAddressManager::List {
 public:
  List(std::vector<std::string> addresses, Options options)
      : resolver_(std::move(options.resolver)) {
    // Copied as given (duplicates stay), as the controller hands it over.
    for (std::string& text : addresses) append(std::move(text));
    for (const std::string& text : options.reachableLoopbackAddresses) exempt(text);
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

  // Blocking.
  TargetScreening screen(const std::string& host) const {
    if (auto known = screenWithoutLookup(host)) return *known;
    TargetScreening screening;
    std::vector<std::string> resolved;
    try {
      resolved = resolver_(host);
    } catch (const std::exception& e) {
      const std::string printableHost = clientTextForLog(host);
      const std::string printableError = clientTextForLog(e.what());
      Logger::logFormattedMessage(Logger::kWarning,
                                  "Error looking up host %s in prohibited address check: %s",
                                  printableHost.c_str(), printableError.c_str());
      screening.lookupError = e.what();
      return screening;
    }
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
    if (auto value = AddressValue::parse(text)) values_.push_back(*value);
    texts_.push_back(std::move(text));
  }

  // Only a loopback address that is not listed can be exempted, and the log says exactly what
  // happened to each one asked for.
  void exempt(const std::string& text) {
    const std::string printable = acl::printableLogText(text);
    const auto value = AddressValue::parse(text);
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
    return value.isLoopbackOrUnspecified() &&
           std::find(reachable_.begin(), reachable_.end(), value) == reachable_.end();
  }

  // Fixed after construction.
  const Resolver resolver_;
  std::vector<AddressValue> reachable_;

  mutable std::shared_mutex mutex_;  // guards the two below
  std::vector<std::string> texts_;
  std::vector<AddressValue> values_;  // the listed texts that are addresses
};

namespace {

// The platform's second parameter; the daemon passes 4 for every context it creates.
constexpr std::uint8_t kIOContextReserved = 4;

ProhibitedAddressManager::Options withDefaultResolver(
    const std::shared_ptr<quarn::io::IIOContext>& context,
    ProhibitedAddressManager::Options options) {
  if (!options.resolver) {
    options.resolver = [weak = std::weak_ptr<quarn::io::IIOContext>(context)](
                           const std::string& host) {
      return quarn::io::DNSUtil::lookup(weak.lock(), host, false);
    };
  }
  return options;
}

}  // namespace

ProhibitedAddressManager::ProhibitedAddressManager(std::shared_ptr<quarn::io::IIOContext> context)
    : ProhibitedAddressManager(std::move(context), {}) {}

ProhibitedAddressManager::ProhibitedAddressManager(std::shared_ptr<quarn::io::IIOContext> context,
                                                   std::vector<std::string> addresses)
    : ProhibitedAddressManager(std::move(context), std::move(addresses), Options{}) {}

ProhibitedAddressManager::ProhibitedAddressManager(std::shared_ptr<quarn::io::IIOContext> context,
                                                   std::vector<std::string> addresses,
                                                   Options options)
    : list_(std::make_shared<List>(std::move(addresses),
                                   withDefaultResolver(context, std::move(options)))),
      queue_(std::make_shared<FairLookupQueue>(options.lookupLimits)),
      lookupContext_(quarn::io::IOContextFactory::createIOContext(
          static_cast<std::uint8_t>(std::clamp<std::size_t>(options.lookupThreads, 1, 64)),
          kIOContextReserved)) {}

ProhibitedAddressManager::~ProhibitedAddressManager() { lookupContext_->stop(); }

bool ProhibitedAddressManager::isProhibited(const std::string& host) const {
  return list_->screen(host).prohibited;
}

TargetScreening ProhibitedAddressManager::screen(const std::string& host) const {
  return list_->screen(host);
}

std::optional<TargetScreening> ProhibitedAddressManager::screenWithoutLookup(
    const std::string& host) const {
  return list_->screenWithoutLookup(host);
}

void ProhibitedAddressManager::screenAsync(const std::string& host, LookupOwner owner,
                                           ScreeningCallback done) const {
  auto callback = std::make_shared<ScreeningCallback>(std::move(done));
  FairLookupQueue::Lookup lookup{
      std::move(owner.user), std::move(owner.wanted),
      [list = list_, host, callback] { (*callback)(list->screen(host)); },
      [callback] {
        TargetScreening dropped;
        dropped.dropped = true;
        (*callback)(std::move(dropped));
      }};
  if (!queue_->push(std::move(lookup))) {
    TargetScreening refused;
    refused.lookupError = kTooManyLookups;
    (*callback)(std::move(refused));
    return;
  }
  lookupContext_->post([queue = queue_] { queue->drain(); });
}

void ProhibitedAddressManager::screenAsync(const std::string& host, ScreeningCallback done) const {
  screenAsync(host, LookupOwner{}, std::move(done));
}

void ProhibitedAddressManager::addProhibitedAddresses(const std::vector<std::string>& addresses) {
  list_->add(addresses);
}

std::vector<std::string> ProhibitedAddressManager::getProhibitedAddresses() const {
  return list_->texts();
}

}  // namespace zrb::core
