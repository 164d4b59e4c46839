#include "quarn/io/net/StreamShutdown.h"

#include <boost/asio/post.hpp>

#include "quarn/io/net/TcpStream.h"

namespace quarn::io {
namespace {

void shutdownSocket(TcpStream& stream) {
  boost::system::error_code ignored;
  stream.getSocket().shutdown(boost::asio::socket_base::shutdown_send, ignored);
}

}  // namespace

bool StreamShutdown::shutdownWrite(IAsyncStream& stream) {
  auto* tcp = dynamic_cast<TcpStream*>(&stream);
  if (tcp == nullptr) return false;
  boost::asio::post(tcp->getStrand(), [self = tcp->shared_from_this()] {
    if (!self->isOpen()) return;
    if (self->isWriteIdle()) {
      shutdownSocket(*self);
      return;
    }
    // Behind the queued writes: an empty write completes once they are on the socket.
    self->writeBuffers({}, [self](const boost::system::error_code& error) {
      if (!error) shutdownSocket(*self);
    });
  });
  return true;
}

}  // namespace quarn::io
