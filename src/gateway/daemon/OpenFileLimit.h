#pragma once
// The daemon's limit on open descriptors. Every client connection, every connection in
// handshake and every target socket takes one, so the soft limit a shell hands down (often
// 1,024) would cut the daemon off long before its hard limit.

#include <cstdint>

namespace zrb::core {

// Raises the soft open-file limit to the hard limit and logs the figure in force; a limit that
// cannot be read or raised is logged as a warning and left as it is. Returns the soft limit in
// force afterwards (0 when unknown).
std::uint64_t raiseOpenFileLimit();

}  // namespace zrb::core
