/*
 * Runs one HTTP request as a chain of asynchronous steps on the client context's I/O threads. It
 * reuses a pooled connection or connects, directly or to a proxy, with optional TLS to the proxy
 * and a CONNECT tunnel, and TLS to the server for secure URLs. It then writes the request, parses
 * the answer and reports each stage to the delegate. Every step carries an attempt number;
 * restart() bumps attempt_ so callbacks of an abandoned connection see they are stale and drop
 * out. mutex_ guards finished_, attempt_, the stream handles, response_ and settled_, and at most
 * one of finish() or fail() takes effect.
 */
#include "quarn/secureio/http/HTTPClientTask.h"

#include <algorithm>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/vector_body.hpp>

#include "quarn/exception/Exceptions.h"
#include "quarn/io/Base64Util.h"
#include "quarn/io/net/ErrorCodeUtil.h"
#include "quarn/io/net/NoThrowHandlerCall.h"
#include "quarn/io/net/SocketFactory.h"
#include "quarn/io/proto/BeastFeeding.h"
#include "quarn/io/proto/BeastSerialization.h"
#include "quarn/io/proto/HTTPResponse.h"
#include "quarn/io/proto/HTTPSerializer.h"
#include "quarn/secureio/ProxyConfigurationManager.h"
#include "quarn/secureio/http/ProxyExceptionMatcher.h"
#include "quarn/secureio/http/TaskSteps.h"
#include "quarn/secureio/tls/SecureIOFactory.h"

namespace quarn::secureio::http {

namespace beast_http = boost::beast::http;

namespace {

using Body = beast_http::vector_body<unsigned char, base::SafeByteAllocator<unsigned char>>;
// Header fields in wiped memory: they may carry credentials.
using SecureFields = beast_http::basic_fields<base::SafeByteAllocator<char>>;

// "Basic " and the Base64 of "user:password", in wiped memory.
base::SecureBytes basicCredentials(const HTTPAuthenticationResponse& answer) {
  // The colon-joined pair is built in wiped memory; the Base64 text passes through a plain
  // std::string, which is wiped once copied. For user "a" and password "b": "a:b" encodes to
  // "YTpi", giving "Basic YTpi".
  base::SecureBytes plain(answer.getUsername().begin(), answer.getUsername().end());
  plain.push_back(':');
  plain.insert(plain.end(), answer.getPassword().begin(), answer.getPassword().end());
  std::string encoded = io::Base64Util::encode(plain.data(), plain.size());
  base::SecureBytes value{'B', 'a', 's', 'i', 'c', ' '};
  value.insert(value.end(), encoded.begin(), encoded.end());
  base::secureWipe(encoded.data(), encoded.size());
  return value;
}

// A view over the same bytes with no copy: it stays valid only while the SecureBytes it came from
// lives unchanged.
std::string_view asText(const base::SecureBytes& bytes) {
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

}  // namespace

// Parser state of the current connection: pending is shared by the tunnel and the response phase,
// and each phase clears it and makes a fresh parser before its write.
struct HTTPClientTask::Reader {
  // Bytes received but not yet taken by the parser (it takes a header only once it is whole).
  base::SecureBytes pending;
  std::unique_ptr<beast_http::response_parser<beast_http::empty_body>> tunnel;
  std::unique_ptr<beast_http::response_parser<Body>> response;
};

// reader_ is made here so every later step may dereference it; its parsers exist only once a phase
// has begun.
HTTPClientTask::HTTPClientTask(std::shared_ptr<core::ISecurityContext> securityContext,
                               std::shared_ptr<io::proto::IHTTPRequest> request,
                               std::shared_ptr<IHTTPClientDelegate> delegate)
    : securityContext_(std::move(securityContext)),
      request_(std::move(request)),
      delegate_(std::move(delegate)),
      reader_(std::make_unique<Reader>()) {}

// Whatever attempt is in flight when the last reference goes: a pending connect is canceled and an
// open stream closed.
HTTPClientTask::~HTTPClientTask() {
  if (connection_ != nullptr) connection_->cancel();
  if (stream_ != nullptr) stream_->close();
}

// Later steps read the options without the lock; every setter is refused with
// IllegalStateException once start() has run.
void HTTPClientTask::setSocketOptions(const io::SocketOptions& options) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (started_) throw exception::IllegalStateException("HTTP client task already started");
  socketOptions_ = options;
}

void HTTPClientTask::setProxyConfiguration(const std::shared_ptr<ProxyConfig>& proxy) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (started_) throw exception::IllegalStateException("HTTP client task already started");
  // An explicit configuration set here is used as it is; start() asks ProxyConfigurationManager
  // only when none was set.
  proxy_ = proxy;
}

void HTTPClientTask::setTaskOptions(const HTTPClientTaskOptions& options) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (started_) throw exception::IllegalStateException("HTTP client task already started");
  taskOptions_ = options;
}

void HTTPClientTask::start(const std::shared_ptr<io::IIOContext>& context,
                           const std::shared_ptr<HTTPConnectionPool>& pool) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (started_) throw exception::IllegalStateException("HTTP client task already started");
    started_ = true;
    // A task aborted before start (fail() has already reported it) is marked started yet posts
    // nothing.
    if (finished_) return;
    context_ = context;
    // Without proxy usage useProxy_ stays false; with it, a host on the proxy's exception list
    // still goes direct.
    if (taskOptions_.getAllowProxyUsage()) {
      if (proxy_ == nullptr)
        proxy_ = ProxyConfigurationManager::getProxyConfiguration(securityContext_);
      useProxy_ = proxy_ != nullptr && !ProxyExceptionMatcher::isException(
                                           request_->getURL()->getHost(), proxy_->getExceptions());
    }
    // Without connection reuse pool_ stays empty, so connect() never takes from a pool and
    // finish() never puts into one.
    if (taskOptions_.getReuseConnection()) pool_ = pool;
    const auto& url = *request_->getURL();
    poolKey_ = url.getScheme() + "://" + peerText() + " via " +
               (useProxy_ ? proxy_->getProxyHost() + ":" + std::to_string(proxy_->getProxyPort())
                          : std::string("direct"));
  }
  // requestStarted and the first connect run on an I/O thread, never on the caller's; self keeps
  // the task alive until the posted step has run.
  auto self = shared_from_this();
  context->post([self] {
    self->guarded([&] {
      self->delegate_->requestStarted(self->request_);
      self->connect();
    });
  });
}

// Any exception a step throws becomes fail(), so none reaches the I/O thread that runs the
// callback.
template <typename Step>
void HTTPClientTask::guarded(Step&& step) noexcept {
  try {
    step();
  } catch (const std::exception& e) {
    fail(std::string("unexpected failure: ") + e.what());
  } catch (...) {
    fail("unexpected failure");
  }
}

// False once the task has ended or restart() has begun a newer attempt; callbacks check it before
// touching state.
bool HTTPClientTask::isCurrent(std::uint64_t attempt) {
  std::lock_guard<std::mutex> lock(mutex_);
  return !finished_ && attempt == attempt_;
}

// Needs proxy_ set; only the proxy paths call it.
std::string HTTPClientTask::proxyText() const {
  return "proxy " + proxy_->getProxyHost() + ":" + std::to_string(proxy_->getProxyPort());
}

std::string HTTPClientTask::peerText() const {
  const auto& url = *request_->getURL();
  return url.getHost() + ":" + std::to_string(url.getPort());
}

void HTTPClientTask::connect() {
  const auto context = context_.lock();
  if (context == nullptr) {
    fail("the HTTP client context is gone");
    return;
  }
  // Zero connect, read and write timeouts mean the default limit, the larger of the task's default
  // and the longest wait a caller asked for: a default of 5000 ms and waitForResponse(20000) give
  // 20000 ms.
  std::uint32_t limit = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    limit = defaultLimitLocked();
  }
  const auto orDefault = [limit](std::uint32_t milliseconds) {
    return milliseconds == 0 ? limit : milliseconds;
  };
  io::SocketOptions options = socketOptions_;
  options.setConnectTimeoutInMillis(orDefault(socketOptions_.getConnectTimeoutInMillis()))
      .setReadTimeoutInMillis(orDefault(socketOptions_.getReadTimeoutInMillis()))
      .setWriteTimeoutInMillis(orDefault(socketOptions_.getWriteTimeoutInMillis()));
  // The pool is tried once per task: a retry after a reused connection failed, or a restart for
  // credentials, always makes a new connection.
  if (!poolTried_) {
    poolTried_ = true;
    const auto pool = pool_.lock();
    if (auto idle = pool ? pool->take(poolKey_, securityContext_) : std::nullopt) {
      std::uint64_t attempt = 0;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        // The task ended while the connection was being taken, so the idle connection goes back
        // unused.
        if (finished_) {
          pool->put(poolKey_, securityContext_, std::move(*idle));
          return;
        }
        attempt = ++attempt_;
        connection_ = std::move(idle->owner);
        stream_ = std::move(idle->stream);
        timed_ = idle->timed;
        // reused_ lets retryOnNewConnection() redo the request once on a new connection if this
        // idle one turns out dead.
        reused_ = true;
        limit = defaultLimitLocked();
      }
      // The connection still carries the limits of the task that left it.
      applyLimits(idle->timed, limit);
      sendRequest(attempt);
      return;
    }
  }
  // With a proxy the TCP connection goes to the proxy, and the target is reached later through
  // CONNECT.
  const std::string host = useProxy_ ? proxy_->getProxyHost() : request_->getURL()->getHost();
  const std::uint16_t port = useProxy_ ? proxy_->getProxyPort() : request_->getURL()->getPort();

  // Held across the start: the factory never calls the step inside it, and a step that runs
  // meanwhile on another thread waits here until the connection, which owns the stream it
  // hands over, is stored (released, the connection would close that stream).
  std::lock_guard<std::mutex> lock(mutex_);
  if (finished_) return;
  const std::uint64_t attempt = ++attempt_;
  auto self = shared_from_this();
  auto step = std::make_shared<ConnectStep>(
      [self, attempt](const io::ErrorCode& error, std::shared_ptr<io::IAsyncTimeoutStream> stream) {
        self->guarded([&] { self->onConnected(attempt, error, std::move(stream)); });
      });
  try {
    connection_ =
        io::SocketFactory::createAsyncSocketConnection(context, host, port, step, options);
  } catch (const std::exception& e) {
    // fail() takes mutex_, which this scope holds, so a failure to start the connection is
    // reported from a posted step instead.
    context->post([self, text = std::string("cannot connect: ") + e.what()] { self->fail(text); });
  }
}

void HTTPClientTask::onConnected(std::uint64_t attempt, const io::ErrorCode& error,
                                 std::shared_ptr<io::IAsyncTimeoutStream> stream) {
  std::uint32_t limit = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A stale or ended attempt closes the stream it was handed, so an abandoned connection does
    // not linger.
    if (finished_ || attempt != attempt_) {
      if (stream != nullptr) stream->close();
      return;
    }
    if (!error) {
      stream_ = stream;
      // timed_ keeps the TCP stream whose timeouts waitForResponse() may raise; stream_ may later
      // be replaced by TLS layered over it.
      timed_ = stream;
    }
    limit = defaultLimitLocked();
  }
  // A wait that began while the connection was being made counts from the first operation.
  if (!error) applyLimits(stream, limit);
  if (error) {
    fail("cannot connect to " + (useProxy_ ? proxyText() : peerText()) + ": " + error.message());
    return;
  }
  delegate_->connected(request_);
  // Through a proxy even a plain URL goes via a CONNECT tunnel; a TLS proxy first gets its own
  // handshake, and only then the CONNECT.
  if (useProxy_ && proxy_->getUseTLS()) {
    startProxySession(attempt);
  } else if (useProxy_) {
    sendTunnelRequest(attempt);
  } else {
    startSession(attempt);
  }
}

void HTTPClientTask::sendTunnelRequest(std::uint64_t attempt) {
  beast_http::request<beast_http::empty_body, SecureFields> connect;
  connect.version(11);
  connect.method(beast_http::verb::connect);
  // CONNECT always names the port, and an IPv6 literal in brackets.
  std::string target = request_->getURL()->getHost();
  // Host "::1" with port 443 gives "[::1]:443"; host "h" with port 80 gives "h:80".
  if (target.find(':') != std::string::npos) target = "[" + target + "]";
  target += ":" + std::to_string(request_->getURL()->getPort());
  connect.target(target);
  connect.set(beast_http::field::host, target);
  // Set only after the proxy answered 407 and the delegate gave credentials.
  if (!proxyAuthorization_.empty()) {
    connect.set(beast_http::field::proxy_authorization, asText(proxyAuthorization_));
  }
  phase_ = Phase::kTunnel;
  reader_->pending.clear();
  reader_->tunnel = std::make_unique<beast_http::response_parser<beast_http::empty_body>>();
  reader_->tunnel->header_limit(kMaxResponseHeaderSize);
  // A CONNECT answer has no body that we wait for: success turns the connection into the
  // tunnel, and a refusal ends this connection.
  reader_->tunnel->skip(true);
  // Next step is readNext, not afterRequestSent: the delegate's requestSent is for the real
  // request only.
  write(attempt, io::proto::serializeBeastMessage(connect), &HTTPClientTask::readNext);
}

void HTTPClientTask::startProxySession(std::uint64_t attempt) {
  // The proxy's certificate is checked like any server's, against the trusted roots and its
  // host name, before the proxy sees a byte of the request or of our credentials.
  auto settings = TLSClientContextSettings::createSettings();
  settings->setHostName(proxy_->getProxyHost());
  startTLS(attempt, settings, proxyText(), &HTTPClientTask::sendTunnelRequest);
}

void HTTPClientTask::startSession(std::uint64_t attempt) {
  // A plain URL goes straight to the request, over TCP or through the tunnel.
  if (!request_->getURL()->isSecure()) {
    sendRequest(attempt);
    return;
  }
  auto settings = TLSClientContextSettings::createSettings();
  // The server's name, not the proxy's, is checked, even when the session runs inside a proxy
  // tunnel.
  settings->setHostName(request_->getURL()->getHost());
  startTLS(attempt, settings, peerText(), &HTTPClientTask::sendRequest);
}

void HTTPClientTask::startTLS(std::uint64_t attempt,
                              const std::shared_ptr<TLSClientContextSettings>& settings,
                              const std::string& peer,
                              void (HTTPClientTask::*next)(std::uint64_t)) {
  std::shared_ptr<io::IAsyncStream> below;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (finished_ || attempt != attempt_) return;
    below = stream_;
  }
  std::shared_ptr<ITLSStream> tls;
  try {
    // Over the TCP connection, or over the TLS session with a proxy that carries the tunnel.
    tls = SecureIOFactory::createAsyncTLSClientStreamOver(securityContext_, below, settings);
  } catch (const std::exception& e) {
    fail("cannot set up TLS to " + peer + ": " + e.what());
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Checked again because the TLS stream was made without the lock: after a restart or failure
    // meanwhile it is left unused.
    if (finished_ || attempt != attempt_) return;
    // stream_ now reads and writes through TLS; timed_ keeps the stream below, whose timeouts
    // still apply.
    stream_ = tls;
  }
  auto self = shared_from_this();
  tls->handshake(
      std::make_shared<HandshakeStep>([self, attempt, peer, next](const io::ErrorCode& error) {
        // A handshake ending after a restart or failure is ignored.
        if (!self->isCurrent(attempt)) return;
        if (error) {
          self->fail("TLS handshake with " + peer + " failed: " + error.message());
          return;
        }
        self->guarded([&] { (self.get()->*next)(attempt); });
      }));
}

void HTTPClientTask::sendRequest(std::uint64_t attempt) {
  base::SecureBytes bytes;
  try {
    std::vector<io::proto::HTTPHeader> extra;
    // Set only after the server answered 401 and the delegate gave credentials.
    if (!serverAuthorization_.empty()) {
      extra.emplace_back("Authorization", std::string(asText(serverAuthorization_)));
    }
    bytes = io::proto::HTTPSerializer::serialize(*request_, extra);
  } catch (const std::exception& e) {
    fail(std::string("cannot write the request: ") + e.what());
    return;
  }
  // phase_ and a fresh parser are set before the write because a failed write calls
  // retryOnNewConnection(), which reads both; response_ is cleared so the answer on this attempt
  // is announced anew.
  phase_ = Phase::kResponse;
  reader_->pending.clear();
  newResponseParser();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    response_.reset();
  }
  write(attempt, std::move(bytes), &HTTPClientTask::afterRequestSent);
}

void HTTPClientTask::newResponseParser() {
  reader_->response = std::make_unique<beast_http::response_parser<Body>>();
  reader_->response->header_limit(kMaxResponseHeaderSize);
  reader_->response->body_limit(kMaxResponseBodySize);
  // Eager parsing lets one put() go on from the header into the body, so body bytes that came with
  // the header are taken in the same call.
  reader_->response->eager(true);
  // The answer to HEAD announces a body that never comes.
  if (request_->getMethod() == "HEAD") reader_->response->skip(true);
}

// Runs once the whole request has been written.
void HTTPClientTask::afterRequestSent(std::uint64_t attempt) {
  delegate_->requestSent(request_);
  readNext(attempt);
}

void HTTPClientTask::write(std::uint64_t attempt, base::SecureBytes bytes,
                           void (HTTPClientTask::*next)(std::uint64_t)) {
  std::shared_ptr<io::IAsyncStream> stream;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (finished_ || attempt != attempt_) return;
    stream = stream_;
  }
  auto self = shared_from_this();
  // The stream was taken under the lock but is written without it; the callback checks the attempt
  // again before acting.
  stream->write(std::make_shared<WriteStep>(
      std::move(bytes), [self, attempt, next](const io::ErrorCode& error) {
        if (!self->isCurrent(attempt)) return;
        if (error) {
          // A reused connection that fails before any answer is redone once on a new one, and the
          // retry replaces this failure.
          if (self->retryOnNewConnection()) return;
          self->fail("sending to " + self->peerText() + " failed: " + error.message());
          return;
        }
        self->guarded([&] { (self.get()->*next)(attempt); });
      }));
}

void HTTPClientTask::readNext(std::uint64_t attempt) {
  std::shared_ptr<io::IAsyncStream> stream;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (finished_ || attempt != attempt_) return;
    stream = stream_;
  }
  auto self = shared_from_this();
  // Reads at most kReadSize bytes per step; each result goes to onRead under guarded().
  stream->read(kReadSize,
               std::make_shared<ReadStep>(
                   [self, attempt](const io::ErrorCode& error, const base::SecureBytes& bytes) {
                     self->guarded([&] { self->onRead(attempt, error, bytes); });
                   }));
}

void HTTPClientTask::onRead(std::uint64_t attempt, const io::ErrorCode& error,
                            const base::SecureBytes& bytes) {
  if (!isCurrent(attempt)) return;
  if (error) {
    if (retryOnNewConnection()) return;
    // In the response phase a closed connection is handed on as end of stream instead of failing
    // at once.
    if (phase_ == Phase::kResponse && io::ErrorCodeUtil::isConnectionClosedError(error)) {
      onResponseBytes(attempt, nullptr);  // the end of the stream may end the body
      return;
    }
    const std::string who =
        phase_ == Phase::kTunnel ? "proxy " + proxy_->getProxyHost() : peerText();
    fail("reading from " + who + " failed: " + error.message());
    return;
  }
  if (phase_ == Phase::kTunnel) {
    onTunnelBytes(attempt, bytes);
  } else {
    onResponseBytes(attempt, &bytes);
  }
}

void HTTPClientTask::onTunnelBytes(std::uint64_t attempt, const base::SecureBytes& bytes) {
  auto& parser = *reader_->tunnel;
  auto& pending = reader_->pending;
  // Bytes the parser does not take stay in pending, so a header split over several reads is
  // offered again whole.
  pending.insert(pending.end(), bytes.begin(), bytes.end());
  boost::system::error_code error;
  const std::size_t used =
      parser.put(boost::asio::const_buffer(pending.data(), pending.size()), error);
  pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(used));
  if (error == beast_http::error::need_more) {
    readNext(attempt);
    return;
  }
  const std::string proxy = proxyText();
  if (error) {
    fail("the answer of " + proxy + " is not valid HTTP: " + error.message());
    return;
  }
  const unsigned status = parser.get().result_int();
  if (status >= 200 && status < 300) {
    // Bytes after a 2xx header would be tunnel data sent before our handshake or request, so the
    // tunnel is refused.
    if (!pending.empty()) {
      fail(proxy + " sent data ahead of the tunnel");
      return;
    }
    delegate_->proxyTunnelEstablished(request_);
    startSession(attempt);
    return;
  }
  // Some proxies (tinyproxy) answer wrong credentials with 401 instead of a new 407.
  if (proxyCredentialsSent_ && (status == 407 || status == 401)) {
    fail("proxy authentication at " + proxy + " failed");
    return;
  }
  if (status != 407) {
    fail(proxy + " refused the tunnel to " + peerText() + " with status " + std::to_string(status));
    return;
  }
  // A missing Proxy-Authenticate field gives an empty value, and the challenge then has an empty
  // scheme and realm.
  const auto header = parser.get()[beast_http::field::proxy_authenticate];
  const HTTPAuthenticationChallenge challenge(true, proxy_->getProxyHost(), proxy_->getProxyPort(),
                                              std::string(header));
  const HTTPAuthenticationResponse answer = delegate_->proxyAuthenticationRequested(challenge);
  if (answer.isCanceled()) {
    fail("proxy authentication at " + proxy + " was canceled");
    return;
  }
  proxyAuthorization_ = basicCredentials(answer);
  // proxyCredentialsSent_ means the delegate is asked at most once per task; a second 407 or 401
  // fails above.
  proxyCredentialsSent_ = true;
  // The refused connection may carry a body we do not want: ask again on a new one.
  restart();
}

void HTTPClientTask::onResponseBytes(std::uint64_t attempt, const base::SecureBytes* bytes) {
  auto* parserPointer = reader_->response.get();
  auto& pending = reader_->pending;
  boost::system::error_code error;
  // A null bytes pointer means end of stream: put_eof completes only a body that runs until close,
  // so anything still incomplete fails here.
  if (bytes == nullptr) {
    // A parser that saw no byte has no message to end (Beast asserts on it).
    if (parserPointer->got_some()) parserPointer->put_eof(error);
    if (error || !parserPointer->is_done()) {
      fail("the connection to " + peerText() + " ended before the response was complete");
      return;
    }
  } else {
    pending.insert(pending.end(), bytes->begin(), bytes->end());
  }
  // offset counts the bytes of pending taken in this call; they are erased after the loop, or
  // earlier when an interim answer starts a new parser.
  std::size_t offset = 0;
  while (!parserPointer->is_done()) {
    auto& parser = *parserPointer;
    // readyToFeed decides whether pending holds enough for the parser to take; if not, the loop
    // waits for another read.
    if (!io::proto::readyToFeed(parser, pending.size() - offset)) break;
    const std::size_t used = parser.put(
        boost::asio::const_buffer(pending.data() + offset, pending.size() - offset), error);
    offset += used;
    // need_more means more bytes must be read before the parser can go on.
    if (error == beast_http::error::need_more) break;
    if (error == beast_http::error::body_limit) {
      fail("the response body from " + peerText() + " is larger than " +
           std::to_string(kMaxResponseBodySize) + " bytes");
      return;
    }
    if (error) {
      fail("the response from " + peerText() + " is not valid HTTP: " + error.message());
      return;
    }
    const unsigned status = parser.is_header_done() ? parser.get().result_int() : 0;
    // Example: "HTTP/1.1 100 Continue" with its blank line, followed by a 200 answer in the same
    // read, is handled in one call: the first parser ends at the interim header, its bytes are
    // dropped, and a new parser takes the rest. A 101 counts as a final answer.
    if (status >= 100 && status < 200 && status != 101) {
      // An interim answer (100 Continue, 103 Early Hints): the real one follows on this stream.
      pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(offset));
      offset = 0;
      newResponseParser();
      parserPointer = reader_->response.get();
      continue;
    }
    std::shared_ptr<io::proto::IHTTPResponse> response;
    bool announce = false;
    if (parser.is_header_done()) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (finished_) return;
      // response_ is made once per attempt, when the header is whole; later rounds reuse it, and
      // only the first one sets announce.
      if (response_ == nullptr) {
        const auto& header = parser.get();
        auto made = std::make_shared<io::proto::HTTPResponse>(
            static_cast<std::uint16_t>(header.result_int()), std::string(header.reason()));
        for (const auto& field : header) {
          made->addReceivedHeader(
              io::proto::HTTPHeader(std::string(field.name_string()), std::string(field.value())));
        }
        response_ = made;
        announce = true;
      }
      response = response_;
    }
    if (announce) {
      const auto challengeHeader = parser.get()[beast_http::field::www_authenticate];
      // A 401 with a challenge is answered once per task. If the delegate gives credentials, the
      // request is sent again on a new connection and this 401 never reaches the delegate; a
      // canceled or repeated 401 is reported as a normal response.
      if (response->getStatusCode() == 401 && !challengeHeader.empty() && !serverCredentialsSent_) {
        const auto& url = *request_->getURL();
        const HTTPAuthenticationChallenge challenge(false, url.getHost(), url.getPort(),
                                                    std::string(challengeHeader));
        const HTTPAuthenticationResponse answer = delegate_->authenticationRequested(challenge);
        if (!answer.isCanceled()) {
          serverAuthorization_ = basicCredentials(answer);
          serverCredentialsSent_ = true;
          restart();
          return;
        }
      }
      delegate_->responseHeadersReceived(request_, response);
    }
    // Body bytes go to the delegate as they arrive and are then cleared, so the buffer holds only
    // new bytes; body_limit still counts the whole body.
    auto& body = parser.get().body();
    if (!body.empty()) {
      // An abort or timeout from another thread may have ended the task during an earlier delegate
      // call.
      if (!isCurrent(attempt)) return;
      delegate_->bodyDataReceived(response, base::BytesView::fromBytes(body));
      body.clear();
    }
  }
  // Bytes after a complete answer stay in pending, and finish() then keeps the connection out of
  // the pool.
  pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(offset));
  if (parserPointer->is_done()) {
    finish();
  } else {
    readNext(attempt);
  }
}

// Redoes the request once, and only under all of these: on a pooled connection, in the response
// phase, and before any answer byte arrived, since a connection idle in the pool may already be
// dead.
bool HTTPClientTask::retryOnNewConnection() {
  if (!reused_ || phase_ != Phase::kResponse || reader_->response->got_some()) return false;
  // Cleared first, so the new connection is never retried again.
  reused_ = false;
  restart();
  return true;
}

// closeStreams() returns with the lock released, and connect() takes mutex_ itself.
void HTTPClientTask::restart() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (finished_) return;
  closeStreams(lock);
  connect();
}

// Handles are taken out under the lock, which is released before the stream is closed and the
// connection canceled; the caller's lock is left unlocked.
void HTTPClientTask::closeStreams(std::unique_lock<std::mutex>& lock) {
  auto connection = std::move(connection_);
  auto stream = std::move(stream_);
  connection_.reset();
  stream_.reset();
  timed_.reset();
  lock.unlock();
  if (stream != nullptr) stream->close();
  if (connection != nullptr) connection->cancel();
}

void HTTPClientTask::finish() {
  std::shared_ptr<io::proto::IHTTPResponse> response;
  HTTPConnectionPool::Connection connection;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (finished_) return;
    // The first of finish() and fail() wins: each returns at once if finished_ is already set.
    finished_ = true;
    succeeded_ = true;
    response = response_;
    connection.owner = std::move(connection_);
    connection.stream = std::move(stream_);
    connection.timed = std::move(timed_);
    connection_.reset();
    stream_.reset();
    timed_.reset();
  }
  // Only a connection whose answer ended cleanly, with nothing after it, may carry another.
  const auto pool = pool_.lock();
  // The stream goes back to the pool only when all of these hold: a pool exists, the answer allows
  // keep-alive, no bytes are left over, and the stream is still open. Otherwise it is closed and
  // the delegate is told.
  const bool keep = pool != nullptr && reader_->response->keep_alive() &&
                    reader_->pending.empty() && connection.stream != nullptr &&
                    connection.stream->isOpen();
  if (keep) {
    pool->put(poolKey_, securityContext_, std::move(connection));
  } else {
    if (connection.stream != nullptr) connection.stream->close();
    if (connection.owner != nullptr) connection.owner->cancel();
    io::callHandlerLoggingExceptions("an HTTP client delegate",
                                     [&] { delegate_->connectionClosed(request_); });
  }
  io::callHandlerLoggingExceptions("an HTTP client delegate",
                                   [&] { delegate_->requestCompleted(request_, response); });
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // settled_ is set only after the delegate calls have returned, so waitForResponse() returns
    // after requestCompleted, not before.
    settled_ = true;
  }
  settledCondition_.notify_all();
}

void HTTPClientTask::fail(const std::string& error) {
  std::shared_ptr<io::proto::IHTTPResponse> response;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    if (finished_) return;
    // succeeded_ stays false, so waitForResponse() gives null; the response passed on is the
    // answer whose headers arrived, if any.
    finished_ = true;
    response = response_;
    // closeStreams() releases the lock, so the delegate below runs unlocked.
    closeStreams(lock);
  }
  io::callHandlerLoggingExceptions("an HTTP client delegate",
                                   [&] { delegate_->requestAborted(request_, response, error); });
  {
    std::lock_guard<std::mutex> lock(mutex_);
    settled_ = true;
  }
  settledCondition_.notify_all();
}

void HTTPClientTask::setDefaultTimeout(std::uint32_t milliseconds) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (started_) throw exception::IllegalStateException("HTTP client task already started");
  // Zero restores kDefaultTimeoutMs; it does not mean no limit.
  defaultTimeoutMs_ = milliseconds == 0 ? kDefaultTimeoutMs : milliseconds;
}

// Callers hold mutex_.
std::uint32_t HTTPClientTask::defaultLimitLocked() const {
  return std::max(defaultTimeoutMs_, waitLimitMs_);
}

void HTTPClientTask::applyLimits(const std::shared_ptr<io::IAsyncTimeoutStream>& timed,
                                 std::uint32_t limit) const {
  if (timed == nullptr) return;
  // Read and write timeouts set explicitly in the socket options win, and only zero ones take the
  // limit; the connect timeout was fixed when connecting and is not touched.
  const std::uint32_t read = socketOptions_.getReadTimeoutInMillis();
  const std::uint32_t write = socketOptions_.getWriteTimeoutInMillis();
  timed->setReadTimeoutInMillis(read == 0 ? limit : read);
  timed->setWriteTimeoutInMillis(write == 0 ? limit : write);
}

std::shared_ptr<io::proto::IHTTPResponse> HTTPClientTask::waitForResponse(
    std::uint32_t milliseconds) {
  {
    std::shared_ptr<io::IAsyncTimeoutStream> timed;
    std::uint32_t limit = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // The wait limit only grows: a shorter wait leaves the limits as they are, and timed stays
      // null so applyLimits does nothing.
      if (milliseconds > waitLimitMs_) {
        waitLimitMs_ = milliseconds;
        timed = timed_;
        limit = defaultLimitLocked();
      }
    }
    // The task's own default must not end what its caller is still waiting for. A connection
    // made later gets the limit when it is made.
    applyLimits(timed, limit);
    std::unique_lock<std::mutex> lock(mutex_);
    // Returns true as soon as finish() or fail() has set settled_; with 0 milliseconds the flag is
    // checked once.
    if (settledCondition_.wait_for(lock, std::chrono::milliseconds(milliseconds),
                                   [this] { return settled_; })) {
      return succeeded_ ? response_ : nullptr;
    }
  }
  // On timeout the task itself is ended, so its streams close and the delegate gets requestAborted
  // instead of the request running on.
  fail("no complete response within " + std::to_string(milliseconds) + " ms");
  std::unique_lock<std::mutex> lock(mutex_);
  // A response that completed just now still counts; else wait for the failure to settle.
  settledCondition_.wait(lock, [this] { return settled_; });
  return succeeded_ ? response_ : nullptr;
}

// Before start() this marks the task ended so start() posts nothing; after the task has ended it
// does nothing.
void HTTPClientTask::abort() { fail("the request was aborted"); }

}  // namespace quarn::secureio::http
