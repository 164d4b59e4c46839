#pragma once
// Layer-internal: what a multiplexed session shares with its streams, holding a reference to
// neither: the mutex that guards both, the yamux engine (the protocol, the stream table and the
// streams' state), and while the session lives the session itself as the driver that sends what
// the engine stages. A stream holds the core and never its session, so that program code may keep
// a stream after its session is gone (every operation then fails, or delivers what was already
// received).

#include <memory>
#include <mutex>
#include <string>

#include "quarn/io/net/AsioIOContext.h"
#include "quarn/io/yamux/Engine.h"

namespace quarn::io {

class MultiplexDriver;

// The flush after a program call that left frames to send: from a program thread it is one hop to
// the byte stream's executor, posted once the call has let go of the mutex. Declared before the
// call's lock, so that it is destroyed after it: a worker woken while the caller still held the
// mutex would wait for it at once.
class ProgramFlush {
 public:
  ProgramFlush() = default;
  ~ProgramFlush();
  ProgramFlush(const ProgramFlush&) = delete;
  ProgramFlush& operator=(const ProgramFlush&) = delete;

  void request(std::weak_ptr<MultiplexDriver> driver) noexcept { driver_ = std::move(driver); }

 private:
  std::weak_ptr<MultiplexDriver> driver_;  // set when a hop is due
};

// The session, as its streams see it (core mutex held for the *Locked calls).
class MultiplexDriver {
 public:
  virtual ~MultiplexDriver() = default;
  // An event of the session (a stream accepted, a ping answered, the end).
  virtual void sessionEventLocked(yamux::Event& event) = 0;
  // Sends what a program call staged: at once inside a layer callback, else through `flush`.
  virtual void flushForProgramLocked(ProgramFlush& flush) = 0;
  // The hop that `flush` asked for (called without the mutex).
  virtual void postProgramFlush() noexcept = 0;
};

class MultiplexCore final : public yamux::StreamMaker,
                            public std::enable_shared_from_this<MultiplexCore> {
 public:
  MultiplexCore(AsioIOContext& asioContext, std::string name, yamux::Role role,
                const yamux::Limits& limits);

  // Hands the engine's events on: completions to their streams' strands, the session's events
  // to the driver.
  void dispatchLocked();
  // After a program call on a stream: its events, then the flush if anything waits to be sent.
  void afterProgramCallLocked(ProgramFlush& flush);

  std::shared_ptr<yamux::Stream> makeStream(std::uint32_t id,
                                            yamux::Clock::time_point now) override;

  // Outlives the session and its streams (program code keeps the context while it uses them).
  AsioIOContext& context;
  std::mutex mutex;
  // Guarded by mutex.
  yamux::Engine engine;
  // Guarded by mutex: not owned; set while the session lives, cleared by its destructor.
  MultiplexDriver* driver = nullptr;
};

}  // namespace quarn::io
