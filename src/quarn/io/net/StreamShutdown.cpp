#include "quarn/io/net/StreamShutdown.h"

#include "quarn/io/net/TcpStream.h"

namespace quarn::io {

bool StreamShutdown::shutdownWrite(IAsyncStream& stream) {
  auto* tcp = dynamic_cast<TcpStream*>(&stream);
  if (tcp == nullptr) return false;
  tcp->shutdownSend();
  return true;
}

}  // namespace quarn::io
