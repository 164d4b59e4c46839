/*
 * Each function downcasts the stream to TcpStream and forwards to it. Any other stream returns
 * false, and nothing is done to it.
 */
#include "quarn/io/net/StreamShutdown.h"

#include "quarn/io/net/TcpStream.h"

namespace quarn::io {

bool StreamShutdown::shutdownWrite(IAsyncStream& stream) {
  auto* tcp = dynamic_cast<TcpStream*>(&stream);
  if (tcp == nullptr) return false;
  tcp->shutdownSend();
  return true;
}

bool StreamShutdown::closeAtOnce(IAsyncStream& stream) {
  auto* tcp = dynamic_cast<TcpStream*>(&stream);
  if (tcp == nullptr) return false;
  tcp->closeAtOnce();
  return true;
}

bool StreamShutdown::holdUntilClosed(IAsyncStream& stream, std::shared_ptr<void>& hold) {
  auto* tcp = dynamic_cast<TcpStream*>(&stream);
  if (tcp == nullptr) return false;
  // `hold` is moved out only after the cast succeeds, so on false the caller still owns it.
  tcp->holdUntilClosed(std::move(hold));
  return true;
}

}  // namespace quarn::io
