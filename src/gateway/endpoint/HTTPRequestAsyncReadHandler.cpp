#include "gateway/endpoint/HTTPRequestAsyncReadHandler.h"

#include <exception>

#include "quarn/io/net/ErrorCodeUtil.h"
#include "quarn/io/net/ITimerEventHandler.h"
#include "quarn/logging/Logger.h"
#include "shared/exception/IllegalArgumentException.h"

namespace zrb::core {

using quarn::logging::Logger;

HTTPRequestAsyncReadHandler::HTTPRequestAsyncReadHandler(
    std::shared_ptr<quarn::io::proto::IHTTPParser> parser,
    std::shared_ptr<quarn::io::proto::IHTTPRequestParserDelegate> delegate,
    const std::weak_ptr<quarn::io::IAsyncStream>& stream, std::string name, std::uint64_t maximum)
    : parser(std::move(parser)),
      delegate(std::move(delegate)),
      stream(stream),
      name(std::move(name)),
      maximum(maximum) {
  if (!this->parser) {
    throw exception::IllegalArgumentException("Parser cannot be null in read handler");
  }
}

HTTPRequestAsyncReadHandler::~HTTPRequestAsyncReadHandler() {
  if (requestTimer) requestTimer->cancel();
}

class HTTPRequestAsyncReadHandler::RequestTimerHandler final
    : public quarn::io::ITimerEventHandler {
 public:
  explicit RequestTimerHandler(std::shared_ptr<RequestClock> clock) : clock_(std::move(clock)) {}

  void timerExpired(const quarn::io::ErrorCode& error) override {
    if (error) return;
    clock_->expired = true;
    // Between two reads the reader itself sees the expiry before it reads again; while the
    // request is being answered nothing is cut.
    if (clock_->reading) clock_->cutRequest();
  }

 private:
  const std::shared_ptr<RequestClock> clock_;
};

void HTTPRequestAsyncReadHandler::RequestClock::cutRequest() {
  if (!reported.exchange(true)) {
    Logger::logFormattedMessage(Logger::kWarning,
                                "Error on read %s: request not complete within %u ms of its start",
                                name.c_str(), static_cast<unsigned>(milliseconds));
  }
  if (const auto locked = stream.lock()) locked->close();
}

void HTTPRequestAsyncReadHandler::limitRequestTime(std::shared_ptr<quarn::io::IDeadlineTimer> timer,
                                                   std::uint32_t milliseconds) {
  if (!timer || milliseconds == 0) return;
  requestTimer = std::move(timer);
  requestClock = std::make_shared<RequestClock>();
  requestClock->stream = stream;
  requestClock->name = name;
  requestClock->milliseconds = milliseconds;
  // The caller starts the first read next: an expiry before it lands is seen by the read's
  // failure on the closed stream.
  requestClock->reading = true;
  requestTimer->expiresFromNow(milliseconds, std::make_shared<RequestTimerHandler>(requestClock));
}

bool HTTPRequestAsyncReadHandler::withinRequestTime() {
  if (!requestClock) return true;
  if (!requestClock->expired) return true;
  requestClock->cutRequest();
  return false;
}

void HTTPRequestAsyncReadHandler::readCompleted(const quarn::io::ErrorCode& error) {
  if (requestClock) requestClock->reading = false;
  const auto locked = stream.lock();
  if (error) {
    // The socket's own limit may end the read just as the request's runs out: one line says so.
    if (!quarn::io::ErrorCodeUtil::isCanceledError(error) &&
        !(requestClock && requestClock->reported.exchange(true))) {
      Logger::logFormattedMessage(Logger::kWarning, "Error on read %s: %s (%d) - %s", name.c_str(),
                                  error.category(), error.value(), error.message().c_str());
    }
    if (locked) locked->close();
    return;
  }
  try {
    if (!withinRequestTime()) return;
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
    if (parser->isComplete()) {
      if (requestTimer) requestTimer->cancel();
      return;
    }
    if (!locked || (!locked->isOpen() && !locked->isReadable())) {
      parser->endOfInput();
      return;
    }
    buffer.clear();
    // One byte past the maximum is enough to know that the request is too large.
    const std::uint64_t wanted = parser->getBytesWanted();
    const std::uint64_t room = maximum - bytesRead + 1;
    if (requestClock) {
      requestClock->reading = true;
      if (requestClock->expired) {
        requestClock->cutRequest();
        return;
      }
    }
    locked->read(static_cast<std::size_t>(wanted < room ? wanted : room), shared_from_this());
  } catch (const std::exception& e) {
    Logger::logFormattedMessage(Logger::kError, "Exception reading %s: %s", name.c_str(), e.what());
    if (locked) locked->close();
  }
}

}  // namespace zrb::core
