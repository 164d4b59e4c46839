#pragma once
// An I/O context: an event loop run by its own worker threads (made by IOContextFactory). Every
// asynchronous operation of the layer is bound to one context and calls its handler on one of the
// context's worker threads.
//
// Ownership: held by shared_ptr by whoever creates it. Objects made on a context (streams,
// servers, timers, exchanges) refer to it without owning it: the context must outlive them.
// Destroying the context stops and joins its threads: handlers already running finish, and no
// handler is called after that (not even with operation_aborted). Operations still pending are
// dropped with their handlers, and objects still alive on the context that the program no longer
// holds (kept alive only by pending operations or by each other: a stream and a read handler that
// holds it, an exchange and its extensions) are closed and let go of the handlers they hold,
// uncalled, so that all of them are released with the context. The last reference may also be
// released inside one of the context's own handlers: the destruction then runs on another
// thread, once that handler has returned.
// All methods are thread-safe.

#include <cstddef>
#include <functional>
#include <string>

namespace quarn::io {

class IIOContext {
 public:
  virtual ~IIOContext() = default;

  // Runs `task` on a worker thread (never inline).
  virtual void post(std::function<void()> task) = 0;

  // True when the calling thread is one of this context's worker threads.
  virtual bool isWorkerThread() const = 0;

  virtual std::size_t getThreadCount() const = 0;

  // Several lines describing the context: its id, thread count, whether it runs, how many
  // handlers it has run and how many objects (streams, servers, exchanges) live on it.
  virtual std::string getStateText() const = 0;

  // Stops the worker threads and waits for them: handlers already running finish, no handler
  // starts afterwards. Called on a worker thread it stops them without waiting (the destructor
  // waits). Idempotent; the destructor does it too.
  virtual void stop() = 0;
};

}  // namespace quarn::io
