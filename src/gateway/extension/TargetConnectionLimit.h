#pragma once
// Caps the target connections open at once, per user and in total, and shares out the kernel
// buffers of their sockets. Each holds a descriptor, and the exchange's own cap (1,024
// extensions) bounds one exchange only: a few users' idle extensions to an allowed target would
// otherwise take every descriptor the daemon has, and other clients' connections and handshakes
// would fail. The total leaves room under the open-file limit for the client connections, the
// connections in handshake, the portal, the storage and the logs; the per-user cap keeps one
// user to a share of the total, so that a few users cannot take it all whatever the open-file
// limit.
//
// A slot is taken before a target connect starts and is held as long as a descriptor may be open
// for it: by the target connection while it connects (a failed connect or a cancel gives it
// back), then by the connected socket itself until its descriptor is closed, which a graceful
// close may delay well after the extension and its connection have gone. A connect past a cap
// is refused like a failed one; refusals are reported at most once per interval, with their
// number, so that a user at its cap cannot flood the log.
//
// Socket buffers: a fixed size turns off the kernel's autotuning, which would let a socket toward
// a target (or a client) that stops reading grow to megabytes. A few slots, one in
// kLargeBufferShare of each cap, get large buffers, which a bulk transfer needs to run at full
// rate; the rest get a smaller size, so that with every slot of a cap taken the sizes stay under
// the cap times 64 KiB per direction (which the kernel books twice): the most one user, or all
// users, can make the kernel hold.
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
  // The socket buffer of each direction of a target socket: of most, and of the large ones.
  static constexpr std::uint32_t kSocketBufferBytes = 60 * 1024;
  static constexpr std::uint32_t kLargeSocketBufferBytes = 256 * 1024;
  // One slot in this many of each cap may have large buffers (60 KiB for the other 63 and
  // 256 KiB for one stay under 64 KiB each).
  static constexpr std::size_t kLargeBufferShare = 64;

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
    // The send and receive buffer size of the socket this slot counts.
    std::uint32_t socketBufferBytes() const {
      return large_ ? kLargeSocketBufferBytes : kSocketBufferBytes;
    }
    void release();

   private:
    friend class TargetConnectionLimit;
    Slot(std::shared_ptr<TargetConnectionLimit> owner, std::string user, bool large)
        : owner_(std::move(owner)), user_(std::move(user)), large_(large) {}

    std::shared_ptr<TargetConnectionLimit> owner_;
    std::string user_;
    bool large_ = false;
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
  struct Held {
    std::size_t slots = 0;
    std::size_t large = 0;  // of them, with large buffers
  };

  void release(const std::string& user, bool large);

  const Limits limits_;
  mutable std::mutex mutex_;             // guards everything below
  std::map<std::string, Held> perUser_;  // users with slots held
  Held total_;
  RefusalReport refusals_;
};

}  // namespace zrb::core
