#include "quarn/io/net/AsyncSocketConnection.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>

#include "quarn/io/net/ContinuationQueue.h"
#include "quarn/io/net/NoThrowHandlerCall.h"

namespace quarn::io {

using boost::asio::ip::tcp;

AsyncSocketConnection::AsyncSocketConnection(AsioIOContext& context, AsioIOContext::Strand strand,
                                             std::string host, std::uint16_t port,
                                             const SocketOptions& options)
    : context_(context),
      strand_(std::move(strand)),
      host_(std::move(host)),
      port_(port),
      options_(options),
      resolver_(strand_),
      timer_(strand_),
      socket_(strand_) {}

AsyncSocketConnection::~AsyncSocketConnection() {
  // The stream belongs to this connection: releasing the connection ends the stream.
  if (stream_) stream_->close();
}

void AsyncSocketConnection::begin(Handler handler) {
  // Queued, never run inline: the attempt can end at once (no descriptor left for the socket),
  // and its handler must not run inside the factory call, whose caller may hold its own lock.
  ContinuationQueue::defer(strand_, [self = shared_from_this(), handler = std::move(handler)] {
    if (self->canceled_) {
      self->finish(handler, boost::asio::error::operation_aborted);
      return;
    }
    if (const auto limit = self->options_.getConnectTimeoutInMillis(); limit != 0) {
      self->timer_.expires_after(std::chrono::milliseconds(limit));
      self->timer_.async_wait(ContinuationQueue::bind(
          self->strand_, [weak = self->weak_from_this()](const boost::system::error_code& e) {
            auto me = weak.lock();
            if (e || !me || me->finished_) return;
            me->timedOut_ = true;
            boost::system::error_code ignored;
            me->resolver_.cancel();
            me->socket_.close(ignored);
          }));
    }
    // An address needs no look-up: Asio's resolver would send it to its own thread and back,
    // two thread hops on every connection to an address.
    boost::system::error_code notAnAddress;
    const auto address = boost::asio::ip::make_address(self->host_, notAnAddress);
    if (!notAnAddress) {
      self->connectTo(std::move(handler),
                      tcp::resolver::results_type::create(tcp::endpoint(address, self->port_),
                                                          self->host_,
                                                          std::to_string(self->port_)));
      return;
    }
    self->resolver_.async_resolve(
        self->host_, std::to_string(self->port_), tcp::resolver::numeric_service,
        ContinuationQueue::bind(self->strand_, [self, handler](
                                                   const boost::system::error_code& error,
                                                   tcp::resolver::results_type results) mutable {
          if (error) {
            self->finish(handler, error);
            return;
          }
          self->connectTo(std::move(handler), std::move(results));
        }));
  });
}

void AsyncSocketConnection::connectTo(Handler handler,
                                      boost::asio::ip::tcp::resolver::results_type endpoints) {
  endpoints_ = std::move(endpoints);
  next_ = endpoints_.begin();
  tryNext(std::move(handler), boost::asio::error::host_not_found);
}

void AsyncSocketConnection::tryNext(Handler handler, boost::system::error_code lastError) {
  if (timedOut_ || canceled_) {
    finish(handler, boost::asio::error::operation_aborted);
    return;
  }
  if (next_ == endpoints_.end()) {
    finish(handler, lastError);
    return;
  }
  const tcp::endpoint endpoint = next_->endpoint();
  ++next_;
  boost::system::error_code error;
  socket_.close(error);
  socket_.open(endpoint.protocol(), error);
  if (error) {
    tryNext(std::move(handler), error);
    return;
  }
  const int native = socket_.native_handle();
  callHandlerLoggingExceptions("a socket creation handler",
                               [&] { handler->socketCreated(native); });
  socket_.async_connect(
      endpoint, ContinuationQueue::bind(strand_, [self = shared_from_this(),
                                                  handler = std::move(handler)](
                                                     const boost::system::error_code& e) mutable {
        if (e) {
          self->tryNext(std::move(handler), e);
          return;
        }
        self->finish(handler, {});
      }));
}

void AsyncSocketConnection::finish(const Handler& handler, boost::system::error_code error) {
  if (finished_) return;
  finished_ = true;
  timer_.cancel();
  if (error && timedOut_) error = boost::asio::error::timed_out;
  if (!error && canceled_) error = boost::asio::error::operation_aborted;
  std::shared_ptr<TcpStream> stream;
  // The stream goes on where the attempt ran: on the connection's strand.
  if (!error) stream = TcpStream::create(context_, std::move(socket_), options_);
  if (error) {
    boost::system::error_code ignored;
    socket_.close(ignored);
  } else {
    const std::lock_guard lock(streamMutex_);
    stream_ = stream;
  }
  callHandlerLoggingExceptions("a socket connection handler",
                               [&] { handler->socketConnected(error, stream); });
}

void AsyncSocketConnection::cancel() {
  boost::asio::dispatch(strand_, ContinuationQueue::bind(strand_, [self = shared_from_this()] {
                          self->canceled_ = true;
                          boost::system::error_code ignored;
                          self->resolver_.cancel();
                          self->socket_.close(ignored);
                          self->timer_.cancel();
                          const std::lock_guard lock(self->streamMutex_);
                          if (self->stream_) self->stream_->close();
                        }));
}

std::shared_ptr<IAsyncTimeoutStream> AsyncSocketConnection::getStream() const {
  const std::lock_guard lock(streamMutex_);
  return stream_;
}

}  // namespace quarn::io
