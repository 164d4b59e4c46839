#include "quarn/io/net/MultiplexCore.h"

#include <boost/asio/post.hpp>

#include "quarn/io/net/ContinuationQueue.h"
#include "quarn/io/net/MultiplexStream.h"
#include "quarn/io/net/NoThrowHandlerCall.h"

namespace quarn::io {

ProgramFlush::~ProgramFlush() {
  if (driver_.expired()) return;
  if (const auto driver = driver_.lock()) driver->postProgramFlush();
}

MultiplexCore::MultiplexCore(AsioIOContext& asioContext, std::string name, yamux::Role role,
                             const yamux::Limits& limits)
    : context(asioContext),
      engine(std::move(name), role, limits, asioContext.getBufferBudget(), *this) {}

std::shared_ptr<yamux::Stream> MultiplexCore::makeStream(std::uint32_t id,
                                                         yamux::Clock::time_point now) {
  return std::make_shared<MultiplexStream>(shared_from_this(), id, now);
}

void MultiplexCore::dispatchLocked() {
  auto& events = engine.events();
  // A driver's event may add more (by index: the vector may grow).
  for (std::size_t i = 0; i < events.size(); ++i) {
    yamux::Event event = std::move(events[i]);
    using Kind = yamux::Event::Kind;
    switch (event.kind) {
      case Kind::kReadDone:
        // Deferred: when this runs on a worker (the usual case: the session parsing a read),
        // the handler follows on the same thread instead of waking another one.
        ContinuationQueue::defer(static_cast<MultiplexStream&>(*event.stream).getStrand(),
                                 [handler = std::move(event.read), error = event.error] {
                                   callHandlerLoggingExceptions(
                                       "a read handler", [&] { handler->readCompleted(error); });
                                 });
        break;
      case Kind::kWriteDone:
        ContinuationQueue::defer(static_cast<MultiplexStream&>(*event.stream).getStrand(),
                                 [handler = std::move(event.write), error = event.error] {
                                   callHandlerLoggingExceptions(
                                       "a write handler", [&] { handler->writeCompleted(error); });
                                 });
        break;
      case Kind::kDataReleased: {
        // Released on the strand: its destructor may drop the last reference to the stream,
        // which must not happen under the mutex.
        const auto& strand = static_cast<MultiplexStream&>(*event.stream).getStrand();
        boost::asio::post(strand,
                          ContinuationQueue::bind(strand, [data = std::move(event.data)] {}));
        break;
      }
      case Kind::kLeftHolding: {
        // The stream's destructor takes the mutex to give its unread bytes back.
        const auto strand = static_cast<MultiplexStream&>(*event.stream).getStrand();
        boost::asio::post(strand,
                          ContinuationQueue::bind(strand, [stream = std::move(event.stream)] {}));
        break;
      }
      default:
        if (driver != nullptr) driver->sessionEventLocked(event);
        break;
    }
  }
  events.clear();
}

void MultiplexCore::afterProgramCallLocked(ProgramFlush& flush) {
  dispatchLocked();
  if (driver != nullptr && engine.wantsFlush()) driver->flushForProgramLocked(flush);
}

}  // namespace quarn::io
