#include "quarn/io/net/IOContextFactory.h"

#include "quarn/io/net/AsioIOContext.h"
#include "quarn/io/net/IOThreadLog.h"

namespace quarn::io {

std::shared_ptr<IIOContext> IOContextFactory::createIOContext(std::uint8_t threads,
                                                              std::uint8_t /*reserved*/) {
  return std::make_shared<AsioIOContext>(threads);
}

void IOContextFactory::enableIOThreadStatistics(std::size_t lines) {
  IOThreadLog::setCapacity(lines);
}

std::string IOContextFactory::getIOThreadLog() { return IOThreadLog::getText(); }

}  // namespace quarn::io
