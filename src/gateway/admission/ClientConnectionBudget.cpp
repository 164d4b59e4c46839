/*
 * Derives the client connection caps from the open-file limit, leaving aside the target
 * connections' total and a reserve.
 */
#include "gateway/admission/ClientConnectionBudget.h"

#include <algorithm>

#include "gateway/extension/TargetConnectionLimit.h"

namespace zrb::core {

std::size_t clientConnectionBudget(std::uint64_t openFiles) {
  if (openFiles == 0) return kDefaultClientConnectionBudget;
  const std::uint64_t targets =
      TargetConnectionLimit::Limits::forOpenFileLimit(openFiles).maximumTotal;
  // With openFiles 8 the reserve is at most 2, a quarter of the limit.
  const std::uint64_t reserve =
      std::min<std::uint64_t>(TargetConnectionLimit::kReservedDescriptors, openFiles / 4);
  const std::uint64_t taken = targets + reserve;
  // When the targets and the reserve take every descriptor, 1 client connection is still allowed.
  return static_cast<std::size_t>(openFiles > taken ? openFiles - taken : 1);
}

LiveConnectionLimit::Limits clientConnectionLimits(std::uint64_t openFiles,
                                                   std::optional<std::uint64_t> configuredTotal,
                                                   std::uint64_t perUser) {
  const std::uint64_t budget = clientConnectionBudget(openFiles);
  LiveConnectionLimit::Limits limits;
  // With a budget of 3000, a configured 10000 gives 3000, and no configured figure also gives
  // 3000.
  limits.maximumTotal =
      static_cast<std::size_t>(std::min(configuredTotal.value_or(budget), budget));
  limits.maximumPerKey = static_cast<std::size_t>(perUser);
  return limits;
}

}  // namespace zrb::core
