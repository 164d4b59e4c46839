// The first-message handler when the client I/O context is gone by the time the message arrives,
// or by the time the lookup of the target's name answers: the extension is closed and the reason
// logged, never left open with nothing reading it. The extension and its stream are fakes.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>

#include "GatewayTestSupport.h"
#include "gateway/extension/TargetMessageReceiveHandler.h"
#include "gateway/extension/UserACLHolder.h"
#include "quarn/io/net/IAsyncStream.h"
#include "quarn/io/net/IMultiplexExtension.h"
#include "quarn/io/net/IOContextFactory.h"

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

  // Set on the thread that ends the extension, read on the test's.
  std::atomic<bool> closed{false};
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

// An entry that allows every target.
class AllowingUserACL final : public acl::IUserACL {
 public:
  bool isAccessAllowed(const std::string&, std::uint16_t) const override { return true; }
};

constexpr const char* kContextEnded =
    "Error processing target message for user [u1]: the client I/O context has ended";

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
  EXPECT_EQ(1u, log.count(kContextEnded));
  // Nothing was started for the target: the extension's data was left as it was.
  EXPECT_EQ(nullptr, extension->getExtensionData());
}

TEST(TargetMessageReceiveHandlerTest, ALookupAnsweredAfterTheClientContextEndedClosesAndLogs) {
  auto clientContext = quarn::io::IOContextFactory::createIOContext(1, 0);
  auto lookupContext = quarn::io::IOContextFactory::createIOContext(1, 0);
  auto resolver = std::make_shared<FakeResolver>(lookupContext);
  resolver->hang("slow.test");
  resolver->set("slow.test", {kTargetAddress});
  ProhibitedAddressManager::Options options;
  options.resolver = resolver;
  auto prohibited = std::make_shared<ProhibitedAddressManager>(
      lookupContext, std::vector<std::string>{"127.0.0.1"}, options);
  auto extension = std::make_shared<FakeExtension>();
  auto handler = std::make_shared<TargetMessageReceiveHandler>(
      clientContext, extension, nullptr,
      std::make_shared<UserACLHolder>(std::make_shared<AllowingUserACL>()), "u1", prohibited,
      std::make_shared<TargetConnectionLimit>(TargetConnectionLimit::Limits{}));
  const std::string message = "slow.test:80";
  handler->getBuffer().assign(message.begin(), message.end());
  LogCapture log;
  handler->messageReceived({});
  ASSERT_TRUE(waitUntil([&] { return resolver->waiting() == 1; }));
  // The lookup is pending, held by the extension's data; only this handler held the client
  // context, and now it has ended.
  handler.reset();
  clientContext->stop();
  clientContext.reset();

  resolver->release();

  ASSERT_TRUE(log.waitFor(kContextEnded));
  EXPECT_TRUE(waitUntil([&] { return extension->stream->closed.load(); }));
  EXPECT_EQ(1u, log.count(kContextEnded));
  EXPECT_EQ(0u, log.count("access granted"));
}

}  // namespace
}  // namespace zrb::core::testing
