/*
 * Drives one outgoing TCP connect attempt on a strand: begin resolves the host unless addresses
 * are known, connectTo loads the endpoint list, tryNext opens and connects each endpoint in turn,
 * and finish calls the handler once, with a new TcpStream on success. Pending handlers keep the
 * connection alive through shared_from_this, while the time-limit timer holds only a weak pointer
 * and ends the attempt by closing the socket. The finished_, timedOut_ and canceled_ flags, all
 * set on the strand, decide the error the handler sees; only stream_, read by getStream off the
 * strand, sits under a mutex.
 */
#include "quarn/io/net/AsyncSocketConnection.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/system/errc.hpp>

#include "quarn/io/net/ContinuationQueue.h"
#include "quarn/io/net/NoThrowHandlerCall.h"

namespace quarn::io {

using boost::asio::ip::tcp;

namespace {

// The address that `host` spells, when it is an address literal.
std::optional<std::vector<boost::asio::ip::address>> literalAddress(const std::string& host) {
  boost::system::error_code notAnAddress;
  const auto address = boost::asio::ip::make_address(host, notAnAddress);
  // A host name that is not an address literal fails to parse, which sends begin to the resolver
  // instead.
  if (notAnAddress) return std::nullopt;
  return std::vector<boost::asio::ip::address>{address};
}

}  // namespace

AsyncSocketConnection::AsyncSocketConnection(AsioIOContext& context, AsioIOContext::Strand strand,
                                             std::string host, std::uint16_t port,
                                             const SocketOptions& options)
    : context_(context),
      strand_(std::move(strand)),
      host_(std::move(host)),
      port_(port),
      options_(options),
      // An address needs no look-up: Asio's resolver would send it to its own thread and back,
      // two thread hops on every connection to an address.
      knownAddresses_(literalAddress(host_)),
      resolver_(strand_),
      timer_(strand_),
      socket_(strand_) {}

AsyncSocketConnection::AsyncSocketConnection(AsioIOContext& context, AsioIOContext::Strand strand,
                                             std::vector<boost::asio::ip::address> addresses,
                                             std::uint16_t port, const SocketOptions& options)
    : context_(context),
      strand_(std::move(strand)),
      port_(port),
      options_(options),
      knownAddresses_(std::move(addresses)),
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
    // A cancel that ran on the strand before this task ends the attempt before any timer or socket
    // starts.
    if (self->canceled_) {
      self->finish(handler, boost::asio::error::operation_aborted);
      return;
    }
    // A limit of 0 means no time limit; the single timer covers resolution and every address
    // together.
    if (const auto limit = self->options_.getConnectTimeoutInMillis(); limit != 0) {
      self->timer_.expires_after(std::chrono::milliseconds(limit));
      self->timer_.async_wait(ContinuationQueue::bind(
          self->strand_, [weak = self->weak_from_this()](const boost::system::error_code& e) {
            auto me = weak.lock();
            // An error means the timer was canceled, e.g. by finish; a finished attempt ignores a
            // late expiry.
            if (e || !me || me->finished_) return;
            me->timedOut_ = true;
            boost::system::error_code ignored;
            me->resolver_.cancel();
            // Closing aborts the pending connect, whose handler then reaches tryNext and finishes
            // with timed_out via finish.
            me->socket_.close(ignored);
          }));
    }
    if (self->knownAddresses_) {
      std::vector<tcp::endpoint> endpoints;
      for (const auto& address : *self->knownAddresses_) {
        endpoints.emplace_back(address, self->port_);
      }
      self->connectTo(std::move(handler), std::move(endpoints));
      return;
    }
    self->resolver_.async_resolve(
        self->host_, std::to_string(self->port_), tcp::resolver::numeric_service,
        ContinuationQueue::bind(self->strand_, [self, handler](
                                                   const boost::system::error_code& error,
                                                   tcp::resolver::results_type results) mutable {
          if (error) {
            // A resolve error, including an abort by the timer or cancel, ends the attempt; finish
            // turns a timeout into timed_out.
            self->finish(handler, error);
            return;
          }
          std::vector<tcp::endpoint> endpoints;
          for (const auto& entry : results) endpoints.push_back(entry.endpoint());
          self->connectTo(std::move(handler), std::move(endpoints));
        }));
  });
}

void AsyncSocketConnection::connectTo(Handler handler, std::vector<tcp::endpoint> endpoints) {
  endpoints_ = std::move(endpoints);
  next_ = 0;
  // What an empty list ends with.
  tryNext(std::move(handler), boost::system::errc::make_error_code(
                                  boost::system::errc::address_not_available));
}

void AsyncSocketConnection::tryNext(Handler handler, boost::system::error_code lastError) {
  // Checked before each address, so a timeout or cancel during a failed connect stops the loop.
  if (timedOut_ || canceled_) {
    finish(handler, boost::asio::error::operation_aborted);
    return;
  }
  // All addresses tried: the handler gets the last address's error, e.g. connection_refused from
  // the final one.
  if (next_ == endpoints_.size()) {
    finish(handler, lastError);
    return;
  }
  const tcp::endpoint endpoint = endpoints_[next_++];
  boost::system::error_code error;
  socket_.close(error);
  socket_.open(endpoint.protocol(), error);
  if (error) {
    // An open failure, such as no descriptor left, skips to the next address with that error.
    tryNext(std::move(handler), error);
    return;
  }
  const int native = socket_.native_handle();
  // The handler sees each new descriptor before the connect starts; an exception it throws is
  // logged and the attempt goes on.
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
  // Guarantees one handler call although the timer, cancel and the connect path can each lead
  // here.
  if (finished_) return;
  finished_ = true;
  timer_.cancel();
  // A timeout turns whatever abort error reached here into timed_out.
  if (error && timedOut_) error = boost::asio::error::timed_out;
  // A cancel that landed after a successful connect still reports operation_aborted and makes no
  // stream.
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
                          // Closing the socket and canceling the resolver abort pending work,
                          // whose handlers then finish with operation_aborted.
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
