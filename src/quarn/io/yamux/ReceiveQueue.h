#pragma once
// Layer-internal: the bytes that arrived on a multiplexed stream and were not read yet, kept in
// fixed-size blocks that the stream borrows from its engine's BlockPool, so that a stream that
// has read everything holds no buffer and bursts cost no allocation. The engine owns the pool
// and its streams' queues. Not thread-safe: only the engine touches them (see Engine.h).

#include <cstddef>
#include <vector>

namespace quarn::io {

class BlockPool {
 public:
  static constexpr std::size_t kBlockSize = 16 * 1024;

  // Keeps at most `maxPooled` free blocks; more are given back to the heap.
  explicit BlockPool(std::size_t maxPooled) : maxPooled_(maxPooled) {}
  ~BlockPool();
  BlockPool(const BlockPool&) = delete;
  BlockPool& operator=(const BlockPool&) = delete;

  // An uninitialised block of kBlockSize bytes.
  unsigned char* take();
  void give(unsigned char* block) noexcept;

 private:
  const std::size_t maxPooled_;
  std::vector<unsigned char*> free_;
};

class ReceiveQueue {
 public:
  ReceiveQueue() = default;
  // Blocks still held are freed (not pooled): the owner may be destroyed without the pool's lock.
  ~ReceiveQueue();
  ReceiveQueue(const ReceiveQueue&) = delete;
  ReceiveQueue& operator=(const ReceiveQueue&) = delete;

  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }

  void append(BlockPool& pool, const unsigned char* data, std::size_t size);
  // Moves min(size, this->size()) bytes to `out`; returns how many.
  std::size_t take(BlockPool& pool, unsigned char* out, std::size_t size) noexcept;
  void clear(BlockPool& pool) noexcept;

 private:
  std::vector<unsigned char*> blocks_;
  std::size_t head_ = 0;  // read offset in the first block
  std::size_t tail_ = 0;  // bytes written in the last block
  std::size_t size_ = 0;
};

}  // namespace quarn::io
