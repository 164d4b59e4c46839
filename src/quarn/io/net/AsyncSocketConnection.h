#pragma once
// Layer-internal: the IAsyncSocketConnection that SocketFactory makes: resolves the host (unless
// its addresses are given), tries each address in turn under one connect time limit for them all,
// then owns the connected TcpStream. It is the layer's one connect loop: every outgoing TCP
// connection, to a named host or to addresses the caller has checked, goes through it. While the
// attempt runs, its pending operations keep it alive and carry the program's handler (which
// usually holds this connection, so the connection never holds it); afterwards its owner keeps
// it. Any thread.

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "quarn/io/net/AsioIOContext.h"
#include "quarn/io/net/IAsyncSocketConnection.h"
#include "quarn/io/net/IAsyncSocketConnectionHandler.h"
#include "quarn/io/net/SocketOptions.h"
#include "quarn/io/net/TcpStream.h"

namespace quarn::io {

class AsyncSocketConnection final : public IAsyncSocketConnection,
                                    public std::enable_shared_from_this<AsyncSocketConnection> {
 public:
  // Every handler of the attempt and of the stream it makes runs on `strand`, a strand of
  // `context` (a fresh one, or that of the streams the new socket serves). Connects to `host`:
  // an address literal, or a name that is resolved first.
  AsyncSocketConnection(AsioIOContext& context, AsioIOContext::Strand strand, std::string host,
                        std::uint16_t port, const SocketOptions& options);
  // The same for `addresses`, tried in the given order; nothing is resolved. An empty list fails
  // with address_not_available.
  AsyncSocketConnection(AsioIOContext& context, AsioIOContext::Strand strand,
                        std::vector<boost::asio::ip::address> addresses, std::uint16_t port,
                        const SocketOptions& options);
  ~AsyncSocketConnection() override;

  // Starts the attempt (called once by the factory); `handler` is called once at the end,
  // after this call has returned.
  void begin(std::shared_ptr<IAsyncSocketConnectionHandler> handler);

  void cancel() override;
  std::shared_ptr<IAsyncTimeoutStream> getStream() const override;

 private:
  using Handler = std::shared_ptr<IAsyncSocketConnectionHandler>;
  using Resolver = boost::asio::ip::basic_resolver<boost::asio::ip::tcp, AsioIOContext::Strand>;
  using Timer =
      boost::asio::basic_waitable_timer<std::chrono::steady_clock,
                                        boost::asio::wait_traits<std::chrono::steady_clock>,
                                        AsioIOContext::Strand>;

  // Strand only.
  void connectTo(Handler handler, std::vector<boost::asio::ip::tcp::endpoint> endpoints);
  void tryNext(Handler handler, boost::system::error_code lastError);
  void finish(const Handler& handler, boost::system::error_code error);

  // Fixed after construction.
  AsioIOContext& context_;
  AsioIOContext::Strand strand_;
  const std::string host_;  // empty when the addresses were given
  const std::uint16_t port_;
  const SocketOptions options_;
  // Given, or read from an address literal host: nothing to resolve.
  const std::optional<std::vector<boost::asio::ip::address>> knownAddresses_;

  // Strand only.
  bool finished_ = false;  // the handler has been called
  Resolver resolver_;
  Timer timer_;
  TcpStream::Socket socket_;
  std::vector<boost::asio::ip::tcp::endpoint> endpoints_;
  std::size_t next_ = 0;  // the endpoint to try next
  bool timedOut_ = false;
  bool canceled_ = false;

  mutable std::mutex streamMutex_;
  std::shared_ptr<TcpStream> stream_;  // guarded by streamMutex_
};

}  // namespace quarn::io
