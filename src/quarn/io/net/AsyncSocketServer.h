#pragma once
// Layer-internal: the IAsyncSocketServer that SocketFactory makes. Owned by its creator; its
// accept loops and the hand-over of accepted connections hold it only weakly, so releasing it
// stops it and closes what it accepted but has not handed over yet. Any thread.

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "quarn/io/net/AsioIOContext.h"
#include "quarn/io/net/IAsyncClientConnectionHandler.h"
#include "quarn/io/net/IAsyncSocketServer.h"
#include "quarn/io/net/SocketOptions.h"
#include "quarn/io/net/UnfinishedConnectionLimit.h"

namespace quarn::io {

class AsyncSocketServer final : public IAsyncSocketServer,
                                public std::enable_shared_from_this<AsyncSocketServer> {
 public:
  // `context` runs the accepted streams and the handler, `acceptContext` the accept loops.
  // Raises IllegalArgumentException for an address that is not a literal.
  AsyncSocketServer(AsioIOContext& context, AsioIOContext& acceptContext,
                    std::shared_ptr<IAsyncClientConnectionHandler> handler,
                    const std::vector<std::string>& addresses, std::uint16_t port,
                    const SocketOptions& options);
  ~AsyncSocketServer() override;

  void start() override;
  void stop() override;
  bool isRunning() const override;
  void limitUnfinishedConnections(std::shared_ptr<UnfinishedConnectionLimit> limit) override;
  std::uint16_t getPort() const override;

 private:
  struct Listener {
    explicit Listener(AsioIOContext& context)
        : strand(context.makeStrand()), acceptor(strand), retryTimer(strand) {}
    AsioIOContext::Strand strand;
    boost::asio::basic_socket_acceptor<boost::asio::ip::tcp, AsioIOContext::Strand> acceptor;
    boost::asio::basic_waitable_timer<std::chrono::steady_clock,
                                      boost::asio::wait_traits<std::chrono::steady_clock>,
                                      AsioIOContext::Strand>
        retryTimer;
    // Strand only.
    std::chrono::steady_clock::time_point lastFailureLog{};
    std::uint64_t unloggedFailures = 0;
  };

  void openListener(Listener& listener, const boost::asio::ip::tcp::endpoint& endpoint,
                    bool dualStack);
  void accept(std::size_t index);
  // A failed accept: logged at most once per kAcceptFailureLogInterval per listener (with the
  // number of failures since the last line), then accepting again after kAcceptRetryDelay.
  void acceptFailed(std::size_t index, const boost::system::error_code& error);

  // Fixed after construction.
  AsioIOContext& context_;
  AsioIOContext& acceptContext_;
  ObjectCount count_;
  const std::shared_ptr<IAsyncClientConnectionHandler> handler_;  // shared: program-owned too
  std::vector<boost::asio::ip::address> addresses_;
  const std::uint16_t requestedPort_;
  const SocketOptions options_;

  mutable std::mutex mutex_;
  bool started_ = false;  // guarded by mutex_
  // Set once in start (before the accept loops run); shared so that a close posted by stop
  // outlives the server.
  std::vector<std::shared_ptr<Listener>> listeners_;
  std::atomic<bool> running_{false};
  std::atomic<std::uint16_t> port_{0};
  std::shared_ptr<UnfinishedConnectionLimit> unfinishedLimit_;  // guarded by mutex_
};

}  // namespace quarn::io
