#pragma once
// Writes the answer to one portal request and then closes the connection, whether the write
// succeeded or not: each portal connection carries exactly one request and one answer.

#include <memory>
#include <string>

#include "quarn/base/SafeByteAllocator.h"
#include "quarn/io/net/IAsyncStream.h"
#include "quarn/io/net/IAsyncWriteHandler.h"
#include "quarn/io/proto/IHTTPResponse.h"

namespace zrb::core {

class HTTPResponseAsyncWriteHandler : public quarn::io::IAsyncWriteHandler {
 public:
  HTTPResponseAsyncWriteHandler(const std::shared_ptr<quarn::io::proto::IHTTPResponse>& response,
                                const std::weak_ptr<quarn::io::IAsyncStream>& stream,
                                std::string name);
  ~HTTPResponseAsyncWriteHandler() override;

  void writeCompleted(const quarn::io::ErrorCode& error) override;
  quarn::base::SecureBytes& getBuffer() override { return bytes; }

 private:
  quarn::base::SecureBytes bytes;
  const std::weak_ptr<quarn::io::IAsyncStream> stream;
  const std::string name;
};

}  // namespace zrb::core
