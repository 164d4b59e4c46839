/*
 * Runs one Asio io_context on its own worker threads, kept busy by a work guard until stop. Each
 * worker marks itself in a thread-local, which lets isWorkerThread answer and lets stop skip
 * joining when called from a worker. Atomic object counters, handler failures and the buffer
 * budget make up the state text, which a self-rearming timer writes to the I/O thread log every
 * ten seconds while that log is enabled.
 */
#include "quarn/io/net/AsioIOContext.h"

#include <algorithm>
#include <boost/asio/post.hpp>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <utility>
#include <vector>

#include "quarn/base/TimeUtil.h"
#include "quarn/exception/Exceptions.h"
#include "quarn/io/net/ContinuationQueue.h"
#include "quarn/io/net/IOThreadLog.h"
#include "quarn/logging/Logger.h"

namespace quarn::io {
namespace {

constexpr std::chrono::seconds kStatisticsInterval{10};

// Process-wide counter giving each context a distinct id for log lines; the first context is #1.
std::atomic<std::uint64_t> nextContextId{1};

// The context whose worker the current thread is, for isWorkerThread.
thread_local const AsioIOContext* currentContext = nullptr;

__attribute__((format(printf, 1, 2))) std::string format(const char* format, ...) {
  char line[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  return line;
}

}  // namespace

AsioIOContext::AsioIOContext(unsigned threads)
    : id_(nextContextId++),
      createdAtMs_(
          static_cast<std::uint64_t>(quarn::base::TimeUtil::getCurrentUTCTime(1).getRawValue())),
      // With one worker, Asio keeps the work that a handler posts in that thread's own queue
      // instead of waking the reactor for it (an epoll_ctl and an extra epoll_wait per post).
      context_(threads <= 1 ? 1 : static_cast<int>(threads)),
      work_(boost::asio::make_work_guard(context_)),
      statisticsTimer_(context_) {
  // At least one thread, matching the Asio concurrency hint of 1 used for zero or one requested
  // threads.
  const unsigned count = std::max(1u, threads);
  threads_.reserve(count);
  for (unsigned i = 0; i < count; ++i) threads_.emplace_back([this, i] { runWorker(i); });
  scheduleStatistics();
}

AsioIOContext::~AsioIOContext() { stop(); }

void AsioIOContext::post(std::function<void()> task) {
  boost::asio::post(context_, ContinuationQueue::bind(context_.get_executor(), std::move(task)));
}

// True only on threads running runWorker for this very context, not on another context's workers.
bool AsioIOContext::isWorkerThread() const { return currentContext == this; }

std::size_t AsioIOContext::getThreadCount() const { return threads_.size(); }

void AsioIOContext::countObject(ObjectKind kind, int delta) noexcept {
  // Relaxed: the counts order no other memory and are only read for the state text.
  objects_[static_cast<int>(kind)].fetch_add(delta, std::memory_order_relaxed);
}

std::string AsioIOContext::getStateText() const {
  const auto count = [this](ObjectKind kind) {
    return static_cast<long long>(objects_[static_cast<int>(kind)].load());
  };
  // Uptime is (now - createdAtMs_) / 1000 in whole seconds, e.g. 25400 ms shows as 25 s.
  const auto nowMs = quarn::base::TimeUtil::getCurrentUTCTime(1).getRawValue();
  std::string text;
  text.reserve(256);
  text += format("IO context #%llu: %zu worker threads, %s, up %lld s\n",
                 static_cast<unsigned long long>(id_), threads_.size(),
                 stopped_ ? "stopped" : "running",
                 static_cast<long long>((nowMs - static_cast<long long>(createdAtMs_)) / 1000));
  text += format(
      "TCP streams: %lld, socket servers: %lld, multiplexed exchanges: %lld, extensions: %lld, "
      "handler failures: %llu",
      count(ObjectKind::kTcpStream), count(ObjectKind::kSocketServer), count(ObjectKind::kExchange),
      count(ObjectKind::kExtension), static_cast<unsigned long long>(handlerFailures_.load()));
  text += format("\nreceived bytes buffered: %zu (peak %zu, budget %zu)", bufferBudget_.used(),
                 bufferBudget_.peak(), bufferBudget_.limit());
  return text;
}

void AsioIOContext::stop() {
  // exchange makes only the first caller drop the work guard and stop the context; later callers
  // go straight to joining.
  if (!stopped_.exchange(true)) {
    work_.reset();
    context_.stop();
  }
  // A worker cannot wait for itself or for the others (one of them may wait here too): it only
  // stops the context; whoever destroys the context (never a worker, see IOContextFactory)
  // waits for every thread.
  if (isWorkerThread()) return;
  // The mutex keeps two non-worker callers, say the destructor and an explicit stop, from joining
  // the same thread at once.
  const std::lock_guard lock(joinMutex_);
  for (auto& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
}

void AsioIOContext::runWorker(unsigned index) {
  currentContext = this;
  IOThreadLog::append(format("IO context #%llu: worker thread %u started",
                             static_cast<unsigned long long>(id_), index));
  for (;;) {
    try {
      // run returns normally only after stop or when work runs out; that ends the loop.
      context_.run();
      break;
    } catch (const std::exception& e) {
      // A handler must never take a worker thread (or the process) down with it.
      ++handlerFailures_;
      quarn::logging::Logger::logFormattedMessage(quarn::logging::Logger::kError,
                                                  "Exception escaped an I/O handler: %s", e.what());
    } catch (...) {
      ++handlerFailures_;
      quarn::logging::Logger::logMessage(quarn::logging::Logger::kError,
                                         "Unknown exception escaped an I/O handler");
    }
  }
  IOThreadLog::append(format("IO context #%llu: worker thread %u stopped",
                             static_cast<unsigned long long>(id_), index));
  currentContext = nullptr;
}

void AsioIOContext::scheduleStatistics() {
  statisticsTimer_.expires_after(kStatisticsInterval);
  statisticsTimer_.async_wait(ContinuationQueue::bind(
      context_.get_executor(), [this](const boost::system::error_code& error) {
        // Canceled or stopped: no line and no rescheduling, which ends the timer chain.
        if (error || stopped_) return;
        if (IOThreadLog::isEnabled()) {
          std::string state = getStateText();
          // Newlines become semicolons so the multi-line state text fits one log entry.
          std::replace(state.begin(), state.end(), '\n', ';');
          IOThreadLog::append(state);
        }
        scheduleStatistics();
      }));
}

AsioIOContext& asioContextOf(IIOContext& context) {
  // Only AsioIOContext objects pass; any other IIOContext implementation yields null and the
  // exception.
  auto* asio = dynamic_cast<AsioIOContext*>(&context);
  if (asio == nullptr) {
    throw quarn::exception::IllegalArgumentException(
        "I/O context was not created by IOContextFactory");
  }
  return *asio;
}

}  // namespace quarn::io
