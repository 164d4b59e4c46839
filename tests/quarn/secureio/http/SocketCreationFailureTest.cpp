// An HTTP client task whose socket cannot be created (the process has no descriptor left) fails
// with that error instead of waiting for ever on its own lock.

#include <gtest/gtest.h>

#include "HttpTestSupport.h"
#include "quarn/io/proto/HTTPFactory.h"
#include "quarn/secureio/http/HTTPClientTaskManager.h"
#include "support/DescriptorLimit.h"

namespace quarn::secureio::testing {
namespace {

using io::proto::HTTPFactory;
using io::proto::HTTPMethod;

TEST(HTTPClientSocketCreationFailureTest, ATaskWithoutADescriptorForItsSocketFails) {
  const auto context = makeContext({});
  const auto client = HTTPClientTaskManager::createHTTPClientContext();
  auto delegate = std::make_shared<RecordingDelegate>();
  auto request =
      HTTPFactory::createRequest(HTTPMethod::kGet, HTTPFactory::parseURL("http://127.0.0.2:9/x"));
  HTTPClientTaskOptions options;
  options.setAllowProxyUsage(false);
  auto task = HTTPClientTaskManager::createAsyncHTTPClientTask(context, nullptr, request, delegate);
  task->setTaskOptions(options);
  {
    const zrb::testing::DescriptorLimit noneLeft;
    client->startTask(task);
    EXPECT_EQ(task->waitForResponse(30000), nullptr);
  }
  ASSERT_EQ(delegate->abortErrors().size(), 1u);
  EXPECT_NE(delegate->abortErrors()[0].find("cannot connect to 127.0.0.2:9: Too many open files"),
            std::string::npos)
      << delegate->abortErrors()[0];
}

}  // namespace
}  // namespace quarn::secureio::testing
