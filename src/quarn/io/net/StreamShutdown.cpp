#include "quarn/io/net/StreamShutdown.h"

#include <boost/asio/post.hpp>

#include "quarn/io/net/ContinuationQueue.h"
#include "quarn/io/net/TcpStream.h"

namespace quarn::io {

bool StreamShutdown::shutdownWrite(IAsyncStream& stream) {
  auto* tcp = dynamic_cast<TcpStream*>(&stream);
  if (tcp == nullptr) return false;
  const auto& strand = tcp->getStrand();
  boost::asio::post(strand, ContinuationQueue::bind(strand, [self = tcp->shared_from_this()] {
    if (self->isOpen()) self->driver().shutdownSend();
  }));
  return true;
}

}  // namespace quarn::io
