#pragma once
// The daemon's main loop on the main thread: starts the endpoints and the ACL updates, installs
// the signal handlers, then ticks every half second, writing the periodic I/O state line and, on
// SIGUSR2, the I/O log dump to standard output, until SIGUSR1 starts the orderly shutdown.

#include <cstdint>
#include <memory>

#include "gateway/daemon/ZRBMainControllerVYT.h"

namespace zrb::core {

// Returns after the orderly shutdown, once no client exchange is left; raises what starting the
// endpoints raises. An I/O status interval of 0 turns the status line off.
void runMainLoop(const std::shared_ptr<vyt::ZRBMainControllerVYT>& controller, std::uint16_t port,
                 std::uint32_t aclUpdateIntervalSeconds,
                 std::uint32_t ioStatusPrintIntervalSeconds);

void logIOState(const vyt::ZRBMainControllerVYT& controller);
void printIOLog(const vyt::ZRBMainControllerVYT& controller);

}  // namespace zrb::core
