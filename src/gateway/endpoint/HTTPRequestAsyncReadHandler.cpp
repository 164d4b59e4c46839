#include "gateway/endpoint/HTTPRequestAsyncReadHandler.h"

#include <exception>

#include "quarn/io/net/ErrorCodeUtil.h"
#include "quarn/logging/Logger.h"
#include "shared/exception/IllegalArgumentException.h"

namespace zrb::core {

using quarn::logging::Logger;

HTTPRequestAsyncReadHandler::HTTPRequestAsyncReadHandler(
    std::shared_ptr<quarn::io::proto::IHTTPParser> parser,
    std::shared_ptr<quarn::io::proto::IHTTPRequestParserDelegate> delegate,
    const std::weak_ptr<quarn::io::IAsyncStream>& stream, std::string name,
    std::uint64_t maximum)
    : parser(std::move(parser)),
      delegate(std::move(delegate)),
      stream(stream),
      name(std::move(name)),
      maximum(maximum) {
  if (!this->parser) {
    throw exception::IllegalArgumentException("Parser cannot be null in read handler");
  }
}

HTTPRequestAsyncReadHandler::~HTTPRequestAsyncReadHandler() = default;

void HTTPRequestAsyncReadHandler::readCompleted(const quarn::io::ErrorCode& error) {
  const auto locked = stream.lock();
  if (error) {
    if (!quarn::io::ErrorCodeUtil::isCanceledError(error)) {
      Logger::logFormattedMessage(Logger::kWarning, "Error on read %s: %s (%d) - %s",
                                  name.c_str(), error.category(), error.value(),
                                  error.message().c_str());
    }
    if (locked) locked->close();
    return;
  }
  try {
    bytesRead += buffer.size();
    if (bytesRead > maximum) {
      Logger::logFormattedMessage(Logger::kWarning,
                                  "Error on read %s: max readable quantity exceeded", name.c_str());
      if (locked) locked->close();
      return;
    }
    parser->parse(quarn::base::BytesView(buffer.data(), buffer.size()));
    if (parser->hasFailed()) {
      // Nothing will be answered: release the connection now rather than leave it to idle.
      if (locked) locked->close();
      return;
    }
    if (parser->isComplete()) return;
    if (!locked || (!locked->isOpen() && !locked->isReadable())) {
      parser->endOfInput();
      return;
    }
    buffer.clear();
    // One byte past the maximum is enough to know that the request is too large.
    const std::uint64_t wanted = parser->getBytesWanted();
    const std::uint64_t room = maximum - bytesRead + 1;
    locked->read(static_cast<std::size_t>(wanted < room ? wanted : room), shared_from_this());
  } catch (const std::exception& e) {
    Logger::logFormattedMessage(Logger::kError, "Exception reading %s: %s", name.c_str(), e.what());
    if (locked) locked->close();
  }
}

}  // namespace zrb::core
