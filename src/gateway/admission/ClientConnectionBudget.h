#pragma once
// The share of the daemon's descriptors that live client connections may take. Every client
// connection holds one; so does every target connection, every connection in handshake, every
// portal connection, and the storage, logs and I/O contexts. The client share is what the open
// file limit leaves after the target connections' share (TargetConnectionLimit) and a reserve
// for everything else, so that clients of one or a few keys can never take the descriptors the
// others' target connections and the portal endpoint need. Stateless; any thread.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "gateway/common/LiveConnectionLimit.h"

namespace zrb::core {

// When the open-file limit is not known.
inline constexpr std::size_t kDefaultClientConnectionBudget = 4096;

// Live client connections that a daemon allowed `openFiles` descriptors may hold (0: not known,
// the fixed default): the open-file limit less the targets' total and less a reserve of a quarter
// of the limit, at most TargetConnectionLimit::kReservedDescriptors. At least 1.
std::size_t clientConnectionBudget(std::uint64_t openFiles);

// The caps of live client connections: `perUser` per user, and in total the configured figure or,
// when none is configured, the budget above; never more than the budget.
LiveConnectionLimit::Limits clientConnectionLimits(std::uint64_t openFiles,
                                                   std::optional<std::uint64_t> configuredTotal,
                                                   std::uint64_t perUser);

}  // namespace zrb::core
