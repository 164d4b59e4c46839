/*
 * Serializes one response at construction and writes it. When the write finishes, it logs any
 * error and closes the stream in every case, so each connection carries a single response.
 */
#include "gateway/endpoint/HTTPResponseAsyncWriteHandler.h"

#include "quarn/io/proto/HTTPSerializer.h"
#include "quarn/logging/Logger.h"

namespace zrb::core {

using quarn::logging::Logger;

// response is dereferenced here and must not be null; later changes to it are not sent.
HTTPResponseAsyncWriteHandler::HTTPResponseAsyncWriteHandler(
    const std::shared_ptr<quarn::io::proto::IHTTPResponse>& response,
    const std::weak_ptr<quarn::io::IAsyncStream>& stream, std::string name)
    : bytes(quarn::io::proto::HTTPSerializer::serialize(*response)),
      stream(stream),
      name(std::move(name)) {}

HTTPResponseAsyncWriteHandler::~HTTPResponseAsyncWriteHandler() = default;

void HTTPResponseAsyncWriteHandler::writeCompleted(const quarn::io::ErrorCode& error) {
  if (error) {
    Logger::logFormattedMessage(Logger::kWarning, "Error sending %s: %s (%d) - %s", name.c_str(),
                                error.category(), error.value(), error.message().c_str());
  }
  if (const auto locked = stream.lock()) locked->close();
}

}  // namespace zrb::core
