#pragma once
// The layer's IHTTPClientTask: one request, one connection (direct, or through a proxy's CONNECT
// tunnel), TLS for https, the response fed to the delegate piece by piece.
//
// Threads: the steps run on worker threads of the client context the task was started on, one
// at a time; abort, the wait and the setters may come from any thread. Members under `mutex_`
// are shared between them. Each step holds the task (shared_from_this) until its operation
// ends, so a running task keeps itself alive.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "quarn/core/ISecurityContext.h"
#include "quarn/io/net/IAsyncSocketConnection.h"
#include "quarn/io/net/IAsyncStream.h"
#include "quarn/io/net/IIOContext.h"
#include "quarn/secureio/http/HTTPConnectionPool.h"
#include "quarn/secureio/http/IHTTPClientDelegate.h"
#include "quarn/secureio/http/IHTTPClientTask.h"
#include "quarn/secureio/tls/TLSClientContextSettings.h"

namespace quarn::secureio::http {

class HTTPClientTask final : public IHTTPClientTask,
                             public std::enable_shared_from_this<HTTPClientTask> {
 public:
  // A larger response body aborts the task: a peer cannot make us buffer without bound.
  static constexpr std::size_t kMaxResponseBodySize = 4 * 1024 * 1024;
  // Status line and headers of a response (or of the proxy's answer).
  static constexpr std::uint32_t kMaxResponseHeaderSize = 65536;
  // Connect, read and write limit where the socket options set none, unless the caller waits
  // longer: a limit the options leave open follows the longest wait asked for, so that a peer
  // given a minute by its caller is not cut off by the task first.
  static constexpr std::uint32_t kDefaultTimeoutMs = 30000;
  // Bytes asked for per read.
  static constexpr std::size_t kReadSize = 16384;

  HTTPClientTask(std::shared_ptr<core::ISecurityContext> securityContext,
                 std::shared_ptr<io::proto::IHTTPRequest> request,
                 std::shared_ptr<IHTTPClientDelegate> delegate);
  ~HTTPClientTask() override;

  void setSocketOptions(const io::SocketOptions& options) override;
  void setProxyConfiguration(const std::shared_ptr<ProxyConfig>& proxy) override;
  void setTaskOptions(const HTTPClientTaskOptions& options) override;
  // Replaces kDefaultTimeoutMs for this task (before start), so that tests can watch the
  // default give way to a longer wait without waiting half a minute.
  void setDefaultTimeout(std::uint32_t milliseconds);
  std::shared_ptr<io::proto::IHTTPResponse> waitForResponse(std::uint32_t milliseconds) override;
  void abort() override;
  const std::shared_ptr<io::proto::IHTTPRequest>& getRequest() const override { return request_; }

  // Called by the client context. `context` must outlive the task's I/O (the client context
  // aborts its tasks before it lets its I/O context go); `pool` holds its idle connections.
  void start(const std::shared_ptr<io::IIOContext>& context,
             const std::shared_ptr<HTTPConnectionPool>& pool);

 private:
  struct Reader;  // the response parsers (Beast stays out of this header)

  enum class Phase { kTunnel, kResponse };

  void connect();
  void onConnected(std::uint64_t attempt, const io::ErrorCode& error,
                   std::shared_ptr<io::IAsyncTimeoutStream> stream);
  void sendTunnelRequest(std::uint64_t attempt);
  // TLS with the proxy itself, for a proxy spoken to over TLS; the tunnel runs inside it.
  void startProxySession(std::uint64_t attempt);
  void startSession(std::uint64_t attempt);
  // TLS with `peer` over the current stream, then `next`.
  void startTLS(std::uint64_t attempt, const std::shared_ptr<TLSClientContextSettings>& settings,
                const std::string& peer, void (HTTPClientTask::*next)(std::uint64_t));
  void sendRequest(std::uint64_t attempt);
  void readNext(std::uint64_t attempt);
  void onRead(std::uint64_t attempt, const io::ErrorCode& error, const base::SecureBytes& bytes);
  void onTunnelBytes(std::uint64_t attempt, const base::SecureBytes& bytes);
  void onResponseBytes(std::uint64_t attempt, const base::SecureBytes* bytes);
  void write(std::uint64_t attempt, base::SecureBytes bytes,
             void (HTTPClientTask::*next)(std::uint64_t));
  void afterRequestSent(std::uint64_t attempt);
  void newResponseParser();
  void restart();
  // A reused connection that the server had already closed fails before any answer: try once
  // more on a new one. True when the retry started.
  bool retryOnNewConnection();
  void finish();
  void fail(const std::string& error);
  // Takes the streams out under the lock; the caller closes them outside it.
  void closeStreams(std::unique_lock<std::mutex>& lock);
  bool isCurrent(std::uint64_t attempt);
  // Runs one step; anything it throws (a delegate's exception, say) ends the task as a failure
  // instead of leaving it waiting for an event that never comes.
  template <typename Step>
  void guarded(Step&& step) noexcept;
  std::string peerText() const;
  std::string proxyText() const;  // "proxy host:port"
  // The limit for what the socket options leave open. Needs mutex_.
  std::uint32_t defaultLimitLocked() const;
  // Gives the connection's socket the task's read and write limits: the options' own, `limit`
  // where they set none (from the socket's next operation).
  void applyLimits(const std::shared_ptr<io::IAsyncTimeoutStream>& timed,
                   std::uint32_t limit) const;

  // Fixed after construction.
  const std::shared_ptr<core::ISecurityContext> securityContext_;
  const std::shared_ptr<io::proto::IHTTPRequest> request_;
  const std::shared_ptr<IHTTPClientDelegate> delegate_;

  // Set before start, read-only afterwards.
  io::SocketOptions socketOptions_;
  std::uint32_t defaultTimeoutMs_ = kDefaultTimeoutMs;
  std::shared_ptr<ProxyConfig> proxy_;
  HTTPClientTaskOptions taskOptions_;
  bool useProxy_ = false;
  // Not owned: the client context holds its I/O context; a task never releases it.
  std::weak_ptr<io::IIOContext> context_;
  std::weak_ptr<HTTPConnectionPool> pool_;
  // Server and proxy: with the security context, which idle connections this task may use.
  std::string poolKey_;

  // Step state: touched only by the step that runs (one at a time).
  std::unique_ptr<Reader> reader_;
  Phase phase_ = Phase::kTunnel;
  base::SecureBytes proxyAuthorization_;
  base::SecureBytes serverAuthorization_;
  bool proxyCredentialsSent_ = false;
  bool serverCredentialsSent_ = false;
  bool poolTried_ = false;
  bool reused_ = false;  // the current connection came from the pool

  mutable std::mutex mutex_;
  std::condition_variable settledCondition_;
  // Guarded by mutex_.
  bool started_ = false;
  bool finished_ = false;          // no step does anything after this
  bool settled_ = false;           // the outcome is final and the delegate has heard of a failure
  std::uint32_t waitLimitMs_ = 0;  // the longest wait a caller asked for
  std::uint64_t attempt_ = 0;
  std::shared_ptr<io::IAsyncSocketConnection> connection_;
  std::shared_ptr<io::IAsyncStream> stream_;
  // The socket of the current connection, which carries the time limits (stream_ may be the
  // TLS stream on it).
  std::shared_ptr<io::IAsyncTimeoutStream> timed_;
  std::shared_ptr<io::proto::IHTTPResponse> response_;
  bool succeeded_ = false;
};

}  // namespace quarn::secureio::http
