#include "gateway/extension/TargetConnectionLimit.h"

#include <algorithm>
#include <utility>

namespace zrb::core {

TargetConnectionLimit::Limits TargetConnectionLimit::Limits::forOpenFileLimit(
    std::uint64_t openFiles) {
  Limits limits;
  if (openFiles == 0) return limits;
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
  }
  return *this;
}

void TargetConnectionLimit::Slot::release() {
  if (!owner_) return;
  const auto owner = std::move(owner_);
  owner_ = nullptr;
  owner->release(user_);
}

TargetConnectionLimit::TargetConnectionLimit(Limits limits)
    : limits_(limits), refusals_(limits_.refusalReportInterval, limits_.clock) {}

TargetConnectionLimit::Admission TargetConnectionLimit::tryAcquire(const std::string& user) {
  Admission admission;
  std::lock_guard lock(mutex_);
  const auto found = perUser_.find(user);
  const std::size_t mine = found == perUser_.end() ? 0 : found->second;
  if (mine >= limits_.maximumPerUser) {
    admission.refusedBy = "per user";
    admission.maximum = limits_.maximumPerUser;
  } else if (total_ >= limits_.maximumTotal) {
    admission.refusedBy = "in total";
    admission.maximum = limits_.maximumTotal;
  }
  if (admission.refusedBy != nullptr) {
    admission.refusalsToReport = refusals_.refused();
    return admission;
  }
  ++perUser_[user];
  ++total_;
  admission.slot = Slot(shared_from_this(), user);
  return admission;
}

std::size_t TargetConnectionLimit::openFor(const std::string& user) const {
  std::lock_guard lock(mutex_);
  const auto found = perUser_.find(user);
  return found == perUser_.end() ? 0 : found->second;
}

std::size_t TargetConnectionLimit::openInTotal() const {
  std::lock_guard lock(mutex_);
  return total_;
}

void TargetConnectionLimit::release(const std::string& user) {
  std::lock_guard lock(mutex_);
  const auto found = perUser_.find(user);
  if (found == perUser_.end()) return;
  if (--found->second == 0) perUser_.erase(found);
  --total_;
}

}  // namespace zrb::core
