#pragma once
// Named log sinks that receive every line the logger writes while they are registered.
// Thread-safe. A sink registered under a name already taken replaces the earlier one.

#include <memory>
#include <string>

#include "quarn/logging/ILogSink.h"

namespace quarn::logging {

class LogRegistry {
 public:
  static void registerLogSink(std::shared_ptr<ILogSink> sink);
  static void unregisterLogSink(const std::string& name);
};

}  // namespace quarn::logging
