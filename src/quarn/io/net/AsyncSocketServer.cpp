#include "quarn/io/net/AsyncSocketServer.h"

#include <sys/socket.h>

#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>

#include "quarn/exception/Exceptions.h"
#include "quarn/io/net/ContinuationQueue.h"
#include "quarn/io/net/NoThrowHandlerCall.h"
#include "quarn/io/net/TcpStream.h"
#include "quarn/logging/Logger.h"

namespace quarn::io {
namespace {

// Pause before accepting again after a failure such as running out of descriptors, so that the
// loop does not spin: the connection that could not be taken stays ready, so an accept at once
// would fail at once again.
constexpr std::chrono::milliseconds kAcceptRetryDelay{100};
// While accepting keeps failing, one log line per this interval says so.
constexpr std::chrono::seconds kAcceptFailureLogInterval{10};

// The peer's address as text, an IPv4-mapped IPv6 address as IPv4; empty when unknown.
std::string sourceAddress(const boost::asio::ip::tcp::socket::endpoint_type& endpoint) {
  const auto address = endpoint.address();
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6())
        .to_string();
  }
  return address.to_string();
}

using boost::asio::ip::tcp;
using quarn::logging::Logger;

}  // namespace

AsyncSocketServer::AsyncSocketServer(AsioIOContext& context, AsioIOContext& acceptContext,
                                     std::shared_ptr<IAsyncClientConnectionHandler> handler,
                                     const std::vector<std::string>& addresses, std::uint16_t port,
                                     const SocketOptions& options)
    : context_(context),
      acceptContext_(acceptContext),
      count_(context, AsioIOContext::ObjectKind::kSocketServer),
      handler_(std::move(handler)),
      requestedPort_(port),
      options_(options) {
  for (const auto& text : addresses) {
    boost::system::error_code error;
    const auto address = boost::asio::ip::make_address(text, error);
    if (error) {
      throw quarn::exception::IllegalArgumentException("Not an IP address to listen on: '" + text +
                                                       "'");
    }
    addresses_.push_back(address);
  }
}

AsyncSocketServer::~AsyncSocketServer() { stop(); }

void AsyncSocketServer::openListener(Listener& listener, const tcp::endpoint& endpoint,
                                     bool dualStack) {
  auto& acceptor = listener.acceptor;
  acceptor.open(endpoint.protocol());
  if (endpoint.protocol() == tcp::v6()) {
    acceptor.set_option(boost::asio::ip::v6_only(!dualStack));
  }
  acceptor.set_option(tcp::acceptor::reuse_address(true));
  acceptor.bind(endpoint);
  acceptor.listen(tcp::acceptor::max_listen_connections);
}

void AsyncSocketServer::start() {
  const std::lock_guard lock(mutex_);
  if (started_) throw quarn::exception::IllegalStateException("socket server already started");
  std::vector<std::shared_ptr<Listener>> listeners;
  std::uint16_t port = requestedPort_;
  const auto describe = [&](const tcp::endpoint& endpoint, const boost::system::system_error& e) {
    return "Cannot listen on " + endpoint.address().to_string() + " port " +
           std::to_string(endpoint.port()) + ": " + e.code().message();
  };
  if (addresses_.empty()) {
    // All interfaces: one IPv6 socket that takes IPv4-mapped connections too, or IPv4 alone
    // where IPv6 is off.
    auto listener = std::make_unique<Listener>(acceptContext_);
    const tcp::endpoint any6(boost::asio::ip::address_v6::any(), port);
    try {
      openListener(*listener, any6, true);
    } catch (const boost::system::system_error& e) {
      if (e.code() != boost::asio::error::address_family_not_supported &&
          e.code() != boost::system::errc::address_not_available) {
        throw quarn::exception::IOException(describe(any6, e));
      }
      listener = std::make_unique<Listener>(acceptContext_);
      const tcp::endpoint any4(boost::asio::ip::address_v4::any(), port);
      try {
        openListener(*listener, any4, false);
      } catch (const boost::system::system_error& e4) {
        throw quarn::exception::IOException(describe(any4, e4));
      }
    }
    port = listener->acceptor.local_endpoint().port();
    listeners.push_back(std::move(listener));
  } else {
    for (const auto& address : addresses_) {
      auto listener = std::make_unique<Listener>(acceptContext_);
      const tcp::endpoint endpoint(address, port);
      try {
        openListener(*listener, endpoint, false);
        // With port 0 every address shares the port the first one got.
        port = listener->acceptor.local_endpoint().port();
      } catch (const boost::system::system_error& e) {
        throw quarn::exception::IOException(describe(endpoint, e));
      }
      listeners.push_back(std::move(listener));
    }
  }
  listeners_ = std::move(listeners);
  started_ = true;
  port_ = port;
  running_ = true;
  for (std::size_t i = 0; i < listeners_.size(); ++i) {
    const auto& strand = listeners_[i]->strand;
    boost::asio::post(strand, ContinuationQueue::bind(strand, [weak = weak_from_this(), i] {
                        if (auto self = weak.lock()) self->accept(i);
                      }));
  }
}

void AsyncSocketServer::accept(std::size_t index) {
  if (!running_) return;
  Listener& listener = *listeners_[index];
  listener.acceptor.async_accept(
      context_.makeStrand(),
      ContinuationQueue::bind(
          listener.strand, [weak = weak_from_this(), index](const boost::system::error_code& error,
                                                            TcpStream::Socket socket) {
            auto self = weak.lock();
            if (!self || !self->running_ || error == boost::asio::error::operation_aborted) return;
            if (error) {
              self->acceptFailed(index, error);
              return;
            }
            std::shared_ptr<UnfinishedConnectionLimit> limit;
            {
              const std::lock_guard lock(self->mutex_);
              limit = self->unfinishedLimit_;
            }
            std::string source;
            if (limit) {
              boost::system::error_code endpointError;
              const auto peer = socket.remote_endpoint(endpointError);
              if (!endpointError) source = sourceAddress(peer);
            }
            auto stream = TcpStream::create(self->context_, std::move(socket), self->options_);
            if (limit) limit->admit(stream, source);
            // The hand-over reaches the handler through the server, never on its own: a
            // handler often holds the context it runs on, and a hand-over that held it while
            // queued on that context would keep both alive for good once the context stopped
            // before running it.
            boost::asio::post(ContinuationQueue::bind(stream->getStrand(), [weak, stream] {
              const auto server = weak.lock();
              if (!server) {
                stream->close();
                return;
              }
              bool failed = true;
              callHandlerLoggingExceptions("a connection handler", [&] {
                server->handler_->handleClientConnection(stream);
                failed = false;
              });
              if (failed) stream->close();
            }));
            self->accept(index);
          }));
}

void AsyncSocketServer::acceptFailed(std::size_t index, const boost::system::error_code& error) {
  if (error == boost::asio::error::connection_aborted) {
    // The peer gave up before we took its connection: nothing wrong here.
    accept(index);
    return;
  }
  Listener& listener = *listeners_[index];
  const auto now = std::chrono::steady_clock::now();
  if (listener.lastFailureLog == std::chrono::steady_clock::time_point{} ||
      now - listener.lastFailureLog >= kAcceptFailureLogInterval) {
    if (listener.unloggedFailures == 0) {
      Logger::logFormattedMessage(Logger::kWarning, "Accepting a connection failed: %s",
                                  error.message().c_str());
    } else {
      Logger::logFormattedMessage(
          Logger::kWarning, "Accepting a connection failed: %s (and %llu more times since)",
          error.message().c_str(), static_cast<unsigned long long>(listener.unloggedFailures));
    }
    listener.lastFailureLog = now;
    listener.unloggedFailures = 0;
  } else {
    ++listener.unloggedFailures;
  }
  listener.retryTimer.expires_after(kAcceptRetryDelay);
  listener.retryTimer.async_wait(ContinuationQueue::bind(
      listener.strand,
      [weak = weak_from_this(), index](const boost::system::error_code& waitError) {
        if (waitError) return;
        if (auto again = weak.lock()) again->accept(index);
      }));
}

void AsyncSocketServer::limitUnfinishedConnections(
    std::shared_ptr<UnfinishedConnectionLimit> limit) {
  const std::lock_guard lock(mutex_);
  unfinishedLimit_ = std::move(limit);
}

void AsyncSocketServer::stop() {
  const std::lock_guard lock(mutex_);
  if (!running_.exchange(false)) return;
  for (auto& listener : listeners_) {
    // Stop listening now, before stop returns: a connection that comes after it must be refused,
    // not accepted by a listener whose close still waits for its strand. Shutting down the
    // receiving side of a listening socket ends its listening at once (Linux), and the
    // descriptor stays valid, since only the close below releases it, after this.
    ::shutdown(listener->acceptor.native_handle(), SHUT_RD);
    // The acceptor belongs to its strand; close it there (a pending accept then ends quietly).
    boost::asio::post(listener->strand, ContinuationQueue::bind(listener->strand, [listener] {
                        boost::system::error_code ignored;
                        listener->acceptor.close(ignored);
                        listener->retryTimer.cancel();
                      }));
  }
}

bool AsyncSocketServer::isRunning() const { return running_; }

std::uint16_t AsyncSocketServer::getPort() const { return port_; }

}  // namespace quarn::io
