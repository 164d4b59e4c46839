/*
 * Counts target connection slots per user and in total under one mutex. tryAcquire checks both
 * caps and picks large buffers while both large shares have room. It returns a Slot that holds the
 * limit by shared_ptr, and the Slot's release, run on destruction or move-assignment, gives the
 * counts back.
 */
#include "gateway/extension/TargetConnectionLimit.h"

#include <algorithm>
#include <utility>

namespace zrb::core {

TargetConnectionLimit::Limits TargetConnectionLimit::Limits::forOpenFileLimit(
    std::uint64_t openFiles) {
  Limits limits;
  if (openFiles == 0) return limits;
  // With 4096 files, half is 2048 and (4096-1024)/4*3 is 2304, so the total is 2304 and the
  // per-user cap is 2304/4 = 576. With 1000 files the reserve leaves nothing, so targets get 500.
  const std::uint64_t share = std::max<std::uint64_t>(
      openFiles / 2,
      openFiles > kReservedDescriptors ? (openFiles - kReservedDescriptors) / 4 * 3 : 0);
  limits.maximumTotal = static_cast<std::size_t>(share);
  const std::size_t floor = std::min(kMinimumPerUser, limits.maximumTotal);
  limits.maximumPerUser =
      std::min(kDefaultMaximumPerUser, std::max(floor, limits.maximumTotal / kUserShareDivisor));
  return limits;
}

TargetConnectionLimit::Slot& TargetConnectionLimit::Slot::operator=(Slot&& other) noexcept {
  if (this != &other) {
    release();
    owner_ = std::move(other.owner_);
    user_ = std::move(other.user_);
    large_ = other.large_;
  }
  return *this;
}

void TargetConnectionLimit::Slot::release() {
  if (!owner_) return;
  // owner_ is empty before calling back, so a later release or the destructor does nothing.
  const auto owner = std::move(owner_);
  owner_ = nullptr;
  owner->release(user_, large_);
}

TargetConnectionLimit::TargetConnectionLimit(Limits limits)
    : limits_(limits), refusals_(limits_.refusalReportInterval, limits_.clock) {}

TargetConnectionLimit::Admission TargetConnectionLimit::tryAcquire(const std::string& user) {
  Admission admission;
  std::lock_guard lock(mutex_);
  const auto found = perUser_.find(user);
  const Held mine = found == perUser_.end() ? Held{} : found->second;
  if (mine.slots >= limits_.maximumPerUser) {
    admission.refusedBy = "per user";
    admission.maximum = limits_.maximumPerUser;
  } else if (total_.slots >= limits_.maximumTotal) {
    admission.refusedBy = "in total";
    admission.maximum = limits_.maximumTotal;
  }
  if (admission.refusedBy != nullptr) {
    admission.refusalsToReport = refusals_.refused();
    return admission;
  }
  // With maximumPerUser 576, 576/64 is 9, so a user's tenth concurrent slot gets small buffers. A
  // cap under 64 gives 0, and then no slot gets large buffers.
  const bool large = mine.large < limits_.maximumPerUser / kLargeBufferShare &&
                     total_.large < limits_.maximumTotal / kLargeBufferShare;
  auto& held = perUser_[user];
  ++held.slots;
  ++total_.slots;
  if (large) {
    ++held.large;
    ++total_.large;
  }
  admission.slot = Slot(shared_from_this(), user, large);
  return admission;
}

std::size_t TargetConnectionLimit::openFor(const std::string& user) const {
  std::lock_guard lock(mutex_);
  const auto found = perUser_.find(user);
  return found == perUser_.end() ? 0 : found->second.slots;
}

std::size_t TargetConnectionLimit::openInTotal() const {
  std::lock_guard lock(mutex_);
  return total_.slots;
}

void TargetConnectionLimit::release(const std::string& user, bool large) {
  std::lock_guard lock(mutex_);
  const auto found = perUser_.find(user);
  // An unknown user has nothing to give back. An entry is erased when it reaches zero, so perUser_
  // lists only users that hold slots.
  if (found == perUser_.end()) return;
  if (large) {
    --found->second.large;
    --total_.large;
  }
  if (--found->second.slots == 0) perUser_.erase(found);
  --total_.slots;
}

}  // namespace zrb::core
