#pragma once
// An I/O context: an event loop run by its own worker threads (made by IOContextFactory). Every
// asynchronous operation of the layer is bound to one context and calls its handler on one of the
// context's worker threads.
//
// Ownership: held by shared_ptr by whoever creates it. Objects made on a context (streams,
// servers, timers, exchanges) refer to it without owning it: the context must outlive them.
// Destroying the context stops and joins its threads; operations still pending then are dropped
// without calling their handlers. Never release the last reference on one of its own threads.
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

  // Stops the worker threads and waits for them (not from one of them). Idempotent; the
  // destructor does it too.
  virtual void stop() = 0;
};

}  // namespace quarn::io
