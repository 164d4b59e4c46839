/*
 * Raises the soft descriptor limit to the hard limit with getrlimit and setrlimit, logging the
 * outcome.
 */
#include "gateway/daemon/OpenFileLimit.h"

#include <sys/resource.h>

#include <cerrno>
#include <cstring>

#include "quarn/logging/Logger.h"

namespace zrb::core {

using quarn::logging::Logger;

std::uint64_t raiseOpenFileLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
    const int error = errno;
    Logger::logFormattedMessage(Logger::kWarning, "Reading the open-file limit failed: %s",
                                std::strerror(error));
    return 0;
  }
  // When the raise fails, limit keeps the old soft value, and that is the figure logged and
  // returned.
  if (limit.rlim_cur != limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) {
      limit = raised;
    } else {
      const int error = errno;
      Logger::logFormattedMessage(Logger::kWarning, "Raising the open-file limit failed: %s",
                                  std::strerror(error));
    }
  }
  const auto figure = static_cast<unsigned long long>(limit.rlim_cur);
  Logger::logFormattedMessage(Logger::kInfo, "Open-file limit: %llu", figure);
  return figure;
}

}  // namespace zrb::core
