#pragma once
// Caps the target connections open at once, per user and in total. Each holds a descriptor, and
// the exchange's own cap (1,024 extensions) bounds one exchange only: a few users' idle
// extensions to an allowed target would otherwise take every descriptor the daemon has, and
// other clients' connections and handshakes would fail. The total leaves room under the
// open-file limit for the client connections, the connections in handshake, the portal, the
// storage and the logs; the per-user cap keeps one user to a share of the total, so that a few
// users cannot take it all whatever the open-file limit.
//
// A slot is taken before a target connect starts and is held as long as a descriptor may be open
// for it: by the target connection while it connects (a failed connect or a cancel gives it
// back), then by the connected socket itself until its descriptor is closed, which a graceful
// close may delay well after the extension and its connection have gone. A connect past a cap
// is refused like a failed one; refusals are
// reported at most once per interval, with their number, so that a user at its cap cannot flood
// the log.
//
// Ownership: held by shared_ptr by the client connection handler, every extension handler and
// every slot (a slot may outlive the handler). Threads: any.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "gateway/common/RefusalReport.h"

namespace zrb::core {

class TargetConnectionLimit : public std::enable_shared_from_this<TargetConnectionLimit> {
 public:
  // Two exchanges' worth of extensions: a client that reconnects while its old exchange has not
  // yet ended still gets all of its extensions, where the total leaves room for it.
  static constexpr std::size_t kDefaultMaximumPerUser = 2048;
  // One user's share of the total, as a divisor: four users at their caps fill it.
  static constexpr std::size_t kUserShareDivisor = 4;
  // The least per-user cap where the total allows it, so that a small open-file limit still
  // leaves each user a few targets at once.
  static constexpr std::size_t kMinimumPerUser = 16;
  // When the open-file limit is not known.
  static constexpr std::size_t kDefaultMaximumTotal = 16384;
  // Descriptors kept out of the total: the connections in handshake (512), the portal endpoint
  // and link (256), and the storage, logs, name lookups and the I/O contexts' own.
  static constexpr std::uint64_t kReservedDescriptors = 1024;
  static constexpr std::chrono::seconds kDefaultRefusalReportInterval{10};

  struct Limits {
    // Target connections of one user, over all of the user's exchanges.
    std::size_t maximumPerUser = kDefaultMaximumPerUser;
    // Target connections of all users.
    std::size_t maximumTotal = kDefaultMaximumTotal;
    // The least time between two reports of refusals.
    std::chrono::steady_clock::duration refusalReportInterval = kDefaultRefusalReportInterval;
    // The clock of the reports (tests set their own); empty: the steady clock.
    std::function<std::chrono::steady_clock::time_point()> clock;

    // The limits for a daemon that may open `openFiles` descriptors (0: not known, the fixed
    // defaults). Three quarters of what the reserve leaves go to targets, the rest stays for
    // client connections (one per exchange); a limit too small for the reserve gives targets
    // half. One user gets a quarter of the total (at least kMinimumPerUser, never more than the
    // total or kDefaultMaximumPerUser).
    static Limits forOpenFileLimit(std::uint64_t openFiles);
  };

  // One open target connection of one user, counted until the slot is released or destroyed.
  // Empty when default-made, moved from, released, or refused.
  class Slot {
   public:
    Slot() = default;
    Slot(Slot&& other) noexcept = default;
    Slot& operator=(Slot&& other) noexcept;
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
    ~Slot() { release(); }

    explicit operator bool() const { return owner_ != nullptr; }
    void release();

   private:
    friend class TargetConnectionLimit;
    Slot(std::shared_ptr<TargetConnectionLimit> owner, std::string user)
        : owner_(std::move(owner)), user_(std::move(user)) {}

    std::shared_ptr<TargetConnectionLimit> owner_;
    std::string user_;
  };

  // The answer to one request for a slot.
  struct Admission {
    Slot slot;
    // When refused: the cap that refused it ("per user" or "in total") and its figure.
    const char* refusedBy = nullptr;
    std::size_t maximum = 0;
    // When refused: the refusals to report now, this one included (0: the last report is younger
    // than the interval, and this refusal is counted for the next one).
    std::uint64_t refusalsToReport = 0;
  };

  explicit TargetConnectionLimit(Limits limits);
  TargetConnectionLimit(const TargetConnectionLimit&) = delete;
  TargetConnectionLimit& operator=(const TargetConnectionLimit&) = delete;

  // A slot for `user`, or a refusal when either cap is reached.
  Admission tryAcquire(const std::string& user);

  const Limits& limits() const { return limits_; }
  std::size_t openFor(const std::string& user) const;
  std::size_t openInTotal() const;

 private:
  void release(const std::string& user);

  const Limits limits_;
  mutable std::mutex mutex_;                    // guards everything below
  std::map<std::string, std::size_t> perUser_;  // users with slots held
  std::size_t total_ = 0;
  RefusalReport refusals_;
};

}  // namespace zrb::core
