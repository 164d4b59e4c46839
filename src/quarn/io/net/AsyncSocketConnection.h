#pragma once
// Layer-internal: the IAsyncSocketConnection that SocketFactory makes: resolves the host, tries
// each address in turn under one connect time limit, then owns the connected TcpStream. While the
// attempt runs, its pending operations keep it alive; afterwards its owner does. Any thread.

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <memory>
#include <mutex>
#include <string>

#include "quarn/io/net/AsioIOContext.h"
#include "quarn/io/net/IAsyncSocketConnection.h"
#include "quarn/io/net/IAsyncSocketConnectionHandler.h"
#include "quarn/io/net/SocketOptions.h"
#include "quarn/io/net/TcpStream.h"

namespace quarn::io {

class AsyncSocketConnection final : public IAsyncSocketConnection,
                                    public std::enable_shared_from_this<AsyncSocketConnection> {
 public:
  AsyncSocketConnection(AsioIOContext& context, std::string host, std::uint16_t port,
                        std::shared_ptr<IAsyncSocketConnectionHandler> handler,
                        const SocketOptions& options);
  ~AsyncSocketConnection() override;

  // Starts the resolution (called once by the factory).
  void begin();

  void cancel() override;
  std::shared_ptr<IAsyncTimeoutStream> getStream() const override;

  // Called by a context destroyed during the attempt (see ShutdownHook): drops the handler,
  // uncalled, and ends the attempt.
  void abandon() noexcept;

 private:
  using Resolver = boost::asio::ip::basic_resolver<boost::asio::ip::tcp, AsioIOContext::Strand>;
  using Timer =
      boost::asio::basic_waitable_timer<std::chrono::steady_clock,
                                        boost::asio::wait_traits<std::chrono::steady_clock>,
                                        AsioIOContext::Strand>;

  // Strand only.
  void tryNext(boost::system::error_code lastError);
  void finish(boost::system::error_code error);

  // Fixed after construction.
  AsioIOContext& context_;
  ShutdownHook hook_;
  AsioIOContext::Strand strand_;
  const std::string host_;
  const std::uint16_t port_;
  const SocketOptions options_;

  // Strand only.
  std::shared_ptr<IAsyncSocketConnectionHandler> handler_;  // released once called
  Resolver resolver_;
  Timer timer_;
  TcpStream::Socket socket_;
  boost::asio::ip::tcp::resolver::results_type endpoints_;
  boost::asio::ip::tcp::resolver::results_type::const_iterator next_;
  bool timedOut_ = false;
  bool canceled_ = false;

  mutable std::mutex streamMutex_;
  std::shared_ptr<TcpStream> stream_;  // guarded by streamMutex_
};

}  // namespace quarn::io
