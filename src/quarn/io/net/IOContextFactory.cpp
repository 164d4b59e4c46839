#include "quarn/io/net/IOContextFactory.h"

#include <thread>

#include "quarn/io/net/AsioIOContext.h"
#include "quarn/io/net/IOThreadLog.h"

namespace quarn::io {

std::shared_ptr<IIOContext> IOContextFactory::createIOContext(std::uint8_t threads,
                                                              std::uint8_t /*reserved*/) {
  return std::shared_ptr<AsioIOContext>(new AsioIOContext(threads), [](AsioIOContext* context) {
    if (context->isWorkerThread()) {
      // Released inside one of its own handlers: destroying it here would join this thread
      // from itself and free the Asio context that this thread is still running. Another
      // thread does it once this handler has returned.
      std::thread([context] { delete context; }).detach();
    } else {
      delete context;
    }
  });
}

void IOContextFactory::enableIOThreadStatistics(std::size_t lines) {
  IOThreadLog::setCapacity(lines);
}

std::string IOContextFactory::getIOThreadLog() { return IOThreadLog::getText(); }

}  // namespace quarn::io
