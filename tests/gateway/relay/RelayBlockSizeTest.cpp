// The relay's reads never ask for more than one block, in either direction, however long the
// transfer goes on and however much each source has ready. Streams here are fakes that record
// every read; their operations complete one by one from a queue the test drains, on this thread.

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/error.hpp>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

#include "gateway/relay/ReadHandler.h"
#include "gateway/relay/Relay.h"
#include "quarn/io/net/IAsyncReadHandler.h"
#include "quarn/io/net/IAsyncStream.h"
#include "quarn/io/net/IAsyncWriteHandler.h"
#include "quarn/io/net/IMultiplexExtension.h"

namespace zrb::core::testing {
namespace {

using Operations = std::deque<std::function<void()>>;

// A source of `size` bytes that always has far more than one block ready, and a sink.
class RecordingStream final : public quarn::io::IAsyncStream {
 public:
  RecordingStream(Operations& operations, std::size_t size, unsigned char seed)
      : operations_(operations), left_(size), next_(seed) {}

  void read(std::size_t maxBytes, std::shared_ptr<quarn::io::IAsyncReadHandler> handler) override {
    readSizes.push_back(maxBytes);
    operations_.push_back([this, maxBytes, handler] {
      if (left_ == 0) {
        handler->readCompleted(boost::system::error_code(boost::asio::error::eof));
        return;
      }
      const std::size_t count = std::min({maxBytes, left_, kReady});
      auto& buffer = handler->getBuffer();
      buffer.resize(count);
      for (auto& byte : buffer) byte = next_++;
      left_ -= count;
      handler->readCompleted({});
    });
  }
  void write(std::shared_ptr<quarn::io::IAsyncWriteHandler> handler) override {
    operations_.push_back([this, handler] {
      const auto& bytes = handler->getBuffer();
      written.insert(written.end(), bytes.begin(), bytes.end());
      handler->writeCompleted({});
    });
  }
  bool isOpen() const override { return !closed; }
  bool isReadable() const override { return !closed; }
  void close() override { closed = true; }
  quarn::io::IIOContext& getIOContext() const override {
    throw std::logic_error("the relay has no use for a stream's context");
  }

  std::vector<std::size_t> readSizes;
  std::vector<unsigned char> written;
  bool closed = false;

 private:
  // What the source has ready for each read: a bulk sender keeps far more than a block waiting.
  static constexpr std::size_t kReady = 256 * 1024;
  Operations& operations_;
  std::size_t left_;
  unsigned char next_;
};

class FakeExtension final : public quarn::io::IMultiplexExtension {
 public:
  explicit FakeExtension(std::shared_ptr<RecordingStream> stream) : stream_(std::move(stream)) {}
  std::shared_ptr<quarn::io::IAsyncStream> getStream() const override { return stream_; }
  void setExtensionData(std::shared_ptr<quarn::io::IMultiplexExtensionData>) override {}
  std::shared_ptr<quarn::io::IMultiplexExtensionData> getExtensionData() const override {
    return nullptr;
  }
  std::uint32_t getId() const override { return 1; }
  void shutdownWrite() override {}
  void close() override { stream_->close(); }
  void reset() override { stream_->close(); }

 private:
  std::shared_ptr<RecordingStream> stream_;
};

std::vector<unsigned char> expectedBytes(std::size_t size, unsigned char seed) {
  std::vector<unsigned char> bytes(size);
  for (auto& byte : bytes) byte = seed++;
  return bytes;
}

TEST(RelayBlockSizeTest, EveryReadOfABulkTransferAsksForOneBlockAtMostBothWays) {
  // The target ends first: its end is passed on to the client, and the client's end then closes
  // both (a fake target cannot be half-closed).
  constexpr std::size_t kToTargetBytes = 4 * 1024 * 1024 + 123;
  constexpr std::size_t kToClientBytes = 3 * 1024 * 1024 + 45;
  Operations operations;
  auto client = std::make_shared<RecordingStream>(operations, kToTargetBytes, 1);
  auto target = std::make_shared<RecordingStream>(operations, kToClientBytes, 7);
  auto extension = std::make_shared<FakeExtension>(client);

  ReadHandler::startRelay(std::make_shared<Relay>(extension, target, "user"));
  while (!operations.empty()) {
    auto operation = std::move(operations.front());
    operations.pop_front();
    operation();
  }

  struct Case {
    const char* name;
    const RecordingStream& source;
    const RecordingStream& destination;
    std::size_t size;
    unsigned char seed;
  };
  for (const Case& c : {Case{"to the target", *client, *target, kToTargetBytes, 1},
                        Case{"to the client", *target, *client, kToClientBytes, 7}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.destination.written, expectedBytes(c.size, c.seed));
    ASSERT_FALSE(c.source.readSizes.empty());
    EXPECT_EQ(*std::max_element(c.source.readSizes.begin(), c.source.readSizes.end()), 16384u);
  }
  EXPECT_TRUE(client->closed);
  EXPECT_TRUE(target->closed);
}

}  // namespace
}  // namespace zrb::core::testing
