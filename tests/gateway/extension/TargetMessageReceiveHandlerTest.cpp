// The first-message handler when what it works for is gone by the time the message arrives: the
// extension is closed and the reason logged, never left open with nothing reading it. The
// extension and its stream are fakes, called on this thread.

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "GatewayTestSupport.h"
#include "gateway/extension/TargetMessageReceiveHandler.h"
#include "gateway/extension/UserACLHolder.h"
#include "quarn/io/net/IAsyncStream.h"
#include "quarn/io/net/IMultiplexExtension.h"

namespace zrb::core::testing {
namespace {

class ClosableStream final : public quarn::io::IAsyncStream {
 public:
  void read(std::size_t, std::shared_ptr<quarn::io::IAsyncReadHandler>) override {
    throw std::logic_error("the first-message handler does not read");
  }
  void write(std::shared_ptr<quarn::io::IAsyncWriteHandler>) override {
    throw std::logic_error("the first-message handler does not write");
  }
  bool isOpen() const override { return !closed; }
  bool isReadable() const override { return !closed; }
  void close() override { closed = true; }
  quarn::io::IIOContext& getIOContext() const override {
    throw std::logic_error("the first-message handler has no use for a stream's context");
  }

  bool closed = false;
};

class FakeExtension final : public quarn::io::IMultiplexExtension {
 public:
  std::shared_ptr<quarn::io::IAsyncStream> getStream() const override { return stream; }
  void setExtensionData(std::shared_ptr<quarn::io::IMultiplexExtensionData> data) override {
    data_ = std::move(data);
  }
  std::shared_ptr<quarn::io::IMultiplexExtensionData> getExtensionData() const override {
    return data_;
  }
  std::uint32_t getId() const override { return 1; }
  void shutdownWrite() override {}
  void close() override { stream->close(); }
  void reset() override { stream->close(); }

  const std::shared_ptr<ClosableStream> stream = std::make_shared<ClosableStream>();

 private:
  std::shared_ptr<quarn::io::IMultiplexExtensionData> data_;
};

TEST(TargetMessageReceiveHandlerTest, AMessageArrivingAfterTheClientContextEndedClosesAndLogs) {
  auto extension = std::make_shared<FakeExtension>();
  // A context that has ended: the handler holds it weakly, as it holds every client context.
  std::weak_ptr<quarn::io::IIOContext> context;
  auto handler = std::make_shared<TargetMessageReceiveHandler>(
      context, extension, nullptr, std::make_shared<UserACLHolder>(nullptr), "u1", nullptr,
      nullptr);
  const std::string message = "127.0.0.2:80";
  handler->getBuffer().assign(message.begin(), message.end());

  LogCapture log;
  handler->messageReceived({});

  EXPECT_TRUE(extension->stream->closed);
  EXPECT_EQ(1u, log.count("Error processing target message for user [u1]: the client I/O context "
                          "has ended"));
  // Nothing was started for the target: the extension's data was left as it was.
  EXPECT_EQ(nullptr, extension->getExtensionData());
}

}  // namespace
}  // namespace zrb::core::testing
