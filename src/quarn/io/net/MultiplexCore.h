#pragma once
// Layer-internal: what a multiplexed session shares with its streams, holding a reference to
// neither: the mutex that guards the session and all its streams, and the blocks of their receive
// buffers. A stream holds the core and never its session, so that program code may keep a stream
// after its session is gone (every operation then fails, or delivers what was already received).

#include <mutex>

#include "quarn/io/net/AsioIOContext.h"
#include "quarn/io/net/ReceiveQueue.h"

namespace quarn::io {

class MultiplexSession;

struct MultiplexCore {
  // Free receive blocks a session keeps for its streams (1 MiB).
  static constexpr std::size_t kPooledBlocks = 64;

  explicit MultiplexCore(AsioIOContext& asioContext)
      : context(asioContext), blocks(kPooledBlocks) {}

  // Outlives the session and its streams (program code keeps the context while it uses them).
  AsioIOContext& context;
  std::mutex mutex;
  // Guarded by mutex.
  BlockPool blocks;
  // Guarded by mutex: not owned; set while the session lives, cleared by its destructor.
  MultiplexSession* session = nullptr;
};

}  // namespace quarn::io
