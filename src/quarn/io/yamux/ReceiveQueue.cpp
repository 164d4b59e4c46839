/*
 * Implements the block pool and the stream's receive queue. append copies incoming bytes into the
 * last block and takes a fresh block from the pool whenever none is held or the last one is full.
 * take copies from the front block starting at head_, and gives each drained block back to the
 * pool. clear gives every block back. The pool keeps up to maxPooled_ free blocks for reuse and
 * deletes any beyond that.
 */
#include "quarn/io/yamux/ReceiveQueue.h"

#include <algorithm>
#include <cstring>

namespace quarn::io {

BlockPool::~BlockPool() {
  for (unsigned char* block : free_) delete[] block;
}

unsigned char* BlockPool::take() {
  // With no free block pooled, take allocates a new one from the heap.
  if (free_.empty()) return new unsigned char[kBlockSize];
  unsigned char* block = free_.back();
  free_.pop_back();
  return block;
}

void BlockPool::give(unsigned char* block) noexcept {
  // A block is deleted instead of kept when the pool already holds maxPooled_ blocks, or when
  // push_back throws.
  if (free_.size() < maxPooled_) {
    try {
      free_.push_back(block);
      return;
    } catch (...) {
      // No room to remember it: hand it back to the heap below.
    }
  }
  delete[] block;
}

ReceiveQueue::~ReceiveQueue() {
  for (unsigned char* block : blocks_) delete[] block;
}

void ReceiveQueue::append(BlockPool& pool, const unsigned char* data, std::size_t size) {
  while (size > 0) {
    // A new block is needed when none is held or tail_ has reached kBlockSize. The new block
    // starts writing at offset 0.
    if (blocks_.empty() || tail_ == BlockPool::kBlockSize) {
      blocks_.push_back(pool.take());
      tail_ = 0;
    }
    const std::size_t chunk = std::min(size, BlockPool::kBlockSize - tail_);
    std::memcpy(blocks_.back() + tail_, data, chunk);
    tail_ += chunk;
    size_ += chunk;
    data += chunk;
    size -= chunk;
  }
}

std::size_t ReceiveQueue::take(BlockPool& pool, unsigned char* out, std::size_t size) noexcept {
  std::size_t moved = 0;
  while (moved < size && size_ > 0) {
    // Only the last block is filled up to tail_, and every earlier one is full. With two blocks
    // and tail_ = 100, the first is read up to 16384 and the second up to 100.
    const std::size_t end = blocks_.size() == 1 ? tail_ : BlockPool::kBlockSize;
    const std::size_t chunk = std::min(size - moved, end - head_);
    std::memcpy(out + moved, blocks_.front() + head_, chunk);
    head_ += chunk;
    size_ -= chunk;
    moved += chunk;
    if (head_ == end) {
      pool.give(blocks_.front());
      blocks_.erase(blocks_.begin());
      head_ = 0;
      // Once the last block is drained, the queue is back to its fresh state, with every offset at
      // 0.
      if (blocks_.empty()) tail_ = 0;
    }
  }
  return moved;
}

void ReceiveQueue::clear(BlockPool& pool) noexcept {
  for (unsigned char* block : blocks_) pool.give(block);
  blocks_.clear();
  head_ = tail_ = size_ = 0;
}

}  // namespace quarn::io
