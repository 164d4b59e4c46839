#include "gateway/daemon/IOContextSet.h"

#include "quarn/io/net/IOContextFactory.h"

namespace zrb::core {

namespace {
// The platform's second parameter; the daemon passes 4 for every context.
constexpr std::uint8_t kReserved = 4;
}  // namespace

IOContextSet IOContextSet::create(std::uint8_t workerThreads) {
  using quarn::io::IOContextFactory;
  IOContextSet set;
  set.client = IOContextFactory::createIOContext(workerThreads, kReserved);
  set.connection = IOContextFactory::createIOContext(workerThreads, kReserved);
  set.portal = IOContextFactory::createIOContext(kPortalThreads, kReserved);
  return set;
}

}  // namespace zrb::core
