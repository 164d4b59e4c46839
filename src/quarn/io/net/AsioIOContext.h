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

class ShutdownHook;

class AsioIOContext final : public IIOContext {
 public:
  using Strand = boost::asio::strand<boost::asio::io_context::executor_type>;

  // Starts `threads` worker threads (at least one).
  explicit AsioIOContext(unsigned threads);
  // Stops and joins the threads; then every object still enlisted (ShutdownHook) lets go of what
  // it holds, and the Asio context drops the pending operations with their handlers. No handler
  // is called. Never runs on a worker thread: IOContextFactory's deleter hands a context
  // released on one of its own threads to another thread.
  ~AsioIOContext() override;

  AsioIOContext(const AsioIOContext&) = delete;
  AsioIOContext& operator=(const AsioIOContext&) = delete;

  void post(std::function<void()> task) override;
  bool isWorkerThread() const override;
  std::size_t getThreadCount() const override;
  std::string getStateText() const override;
  void stop() override;

  boost::asio::io_context& getAsioContext() noexcept { return context_; }
  // A new strand on this context (one per stream).
  Strand makeStrand() { return boost::asio::make_strand(context_); }

  // Live objects of a kind, for the state text. Counted by RAII (ObjectCount below).
  enum class ObjectKind { kTcpStream, kSocketServer, kExchange, kExtension, kCount };
  void countObject(ObjectKind kind, int delta) noexcept;

  std::uint64_t getId() const noexcept { return id_; }

  // Received bytes that all multiplexed sessions on this context hold for their readers.
  static constexpr std::size_t kBufferBudgetBytes = 512 * 1024 * 1024;
  BufferBudget& getBufferBudget() noexcept { return bufferBudget_; }

 private:
  friend class ShutdownHook;

  void runWorker(unsigned index);
  void enlist(ShutdownHook& hook) noexcept;
  void delist(ShutdownHook& hook) noexcept;
  // After the threads have stopped: tells every enlisted object to let go (see ShutdownHook).
  void abandonObjects() noexcept;

  // Declared before the Asio context: objects that its pending handlers own may still count
  // themselves out while the context is destroyed.
  const std::uint64_t id_;
  const std::uint64_t createdAtMs_;
  std::atomic<bool> stopped_{false};
  std::atomic<std::uint64_t> handlerFailures_{0};
  std::atomic<std::int64_t> objects_[static_cast<int>(ObjectKind::kCount)] = {};
  BufferBudget bufferBudget_{kBufferBudgetBytes};
  std::mutex hooksMutex_;
  ShutdownHook* hooks_ = nullptr;  // guarded by hooksMutex_: a list through the hooks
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

// Keeps an object enlisted with its context while it lives (a member of the object). Pending
// operations hold their handlers, and the Asio context drops them when it is destroyed; but an
// object may also hold program handlers, or objects that hold it, in its members (a stream and
// the read handler that holds the stream). When the context is destroyed while such an object
// lives, the context calls the object's `abandon()` once its threads have stopped: the object
// closes and lets go of those references without calling any handler, so that no ownership cycle
// outlives the context. (Better still, an object keeps no such handler in a member: the
// multiplexed session's pending operations carry the handlers that wait on it.)
//
// `Owner` derives from std::enable_shared_from_this<Owner> and has a public
// `void abandon() noexcept`, which runs on the thread that destroys the context while no worker
// thread runs any more (so it may touch strand-only state), holding a reference to the object.
class ShutdownHook {
 public:
  template <typename Owner>
  ShutdownHook(AsioIOContext& context, Owner& owner) noexcept
      : context_(context),
        owner_(&owner),
        lock_(&lockOwner<Owner>),
        abandon_(&abandonOwner<Owner>) {
    context_.enlist(*this);
  }
  ~ShutdownHook() { context_.delist(*this); }
  ShutdownHook(const ShutdownHook&) = delete;
  ShutdownHook& operator=(const ShutdownHook&) = delete;

 private:
  friend class AsioIOContext;

  // Null once the owner's last reference is gone (its destructor may be running).
  template <typename Owner>
  static std::shared_ptr<void> lockOwner(void* owner) noexcept {
    return static_cast<Owner*>(owner)->weak_from_this().lock();
  }
  template <typename Owner>
  static void abandonOwner(void* owner) noexcept {
    static_cast<Owner*>(owner)->abandon();
  }

  AsioIOContext& context_;
  void* const owner_;
  std::shared_ptr<void> (*const lock_)(void*) noexcept;
  void (*const abandon_)(void*) noexcept;
  // Guarded by the context's hooksMutex_.
  ShutdownHook* previous_ = nullptr;
  ShutdownHook* next_ = nullptr;
  bool abandoned_ = false;
};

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
