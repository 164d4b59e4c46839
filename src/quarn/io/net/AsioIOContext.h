#pragma once
// Layer-internal (includes Asio; never include it from program code): the I/O context that
// IOContextFactory makes, an asio::io_context run by its own worker threads, and the way for the
// layer's other parts (TLS streams) to reach the Asio context behind an IIOContext.
//
// Thread-safe, as IIOContext.

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "quarn/io/net/BufferBudget.h"
#include "quarn/io/net/IIOContext.h"

namespace quarn::io {

class AsioIOContext final : public IIOContext {
 public:
  using Strand = boost::asio::strand<boost::asio::io_context::executor_type>;

  // Starts `threads` worker threads (at least one).
  explicit AsioIOContext(unsigned threads);
  // Stops and joins the threads; then the Asio context drops the pending operations with their
  // handlers, uncalled. Objects with pending operations are held by those handlers and go with
  // them (see OperationHold for objects that keep program handlers in members). Never runs on a
  // worker thread: IOContextFactory's deleter hands a context released on one of its own threads
  // to another thread.
  ~AsioIOContext() override;

  AsioIOContext(const AsioIOContext&) = delete;
  AsioIOContext& operator=(const AsioIOContext&) = delete;

  void post(std::function<void()> task) override;
  bool isWorkerThread() const override;
  std::size_t getThreadCount() const override;
  std::string getStateText() const override;
  void stop() override;

  boost::asio::io_context& getAsioContext() noexcept { return context_; }
  // A new strand on this context (one per connection: see ConnectionModel.h).
  Strand makeStrand() { return boost::asio::make_strand(context_); }

  // Live objects of a kind, for the state text. Counted by RAII (ObjectCount below).
  enum class ObjectKind { kTcpStream, kSocketServer, kExchange, kExtension, kCount };
  void countObject(ObjectKind kind, int delta) noexcept;

  std::uint64_t getId() const noexcept { return id_; }

  // Received bytes that all multiplexed sessions on this context hold for their readers.
  static constexpr std::size_t kBufferBudgetBytes = 512 * 1024 * 1024;
  BufferBudget& getBufferBudget() noexcept { return bufferBudget_; }

 private:
  void runWorker(unsigned index);

  // Declared before the Asio context: objects that its pending handlers own may still count
  // themselves out while the context is destroyed.
  const std::uint64_t id_;
  const std::uint64_t createdAtMs_;
  std::atomic<bool> stopped_{false};
  std::atomic<std::uint64_t> handlerFailures_{0};
  std::atomic<std::int64_t> objects_[static_cast<int>(ObjectKind::kCount)] = {};
  BufferBudget bufferBudget_{kBufferBudgetBytes};
  std::mutex joinMutex_;  // one thread at a time joins the workers

  boost::asio::io_context context_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::vector<std::thread> threads_;
  // Writes the periodic statistics lines of the I/O thread log.
  boost::asio::steady_timer statisticsTimer_;
  void scheduleStatistics();
};

// The Asio context behind `context`. Raises quarn::exception::IllegalArgumentException when the
// context was not made by IOContextFactory.
AsioIOContext& asioContextOf(IIOContext& context);

// Keeps one object counted in its context's state text while it lives.
class ObjectCount {
 public:
  ObjectCount(AsioIOContext& context, AsioIOContext::ObjectKind kind) noexcept
      : context_(context), kind_(kind) {
    context_.countObject(kind_, 1);
  }
  ~ObjectCount() { context_.countObject(kind_, -1); }
  ObjectCount(const ObjectCount&) = delete;
  ObjectCount& operator=(const ObjectCount&) = delete;

 private:
  AsioIOContext& context_;
  const AsioIOContext::ObjectKind kind_;
};

}  // namespace quarn::io
