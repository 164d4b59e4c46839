// The asynchronous resolver: names and literals as the C library's resolver gives them, a
// deadline after which a lookup holds nothing, and cancellation at once, all on loopback (a DNS
// server that never answers stands in for a slow one).

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "NetTestSupport.h"
#include "quarn/exception/Exceptions.h"
#include "quarn/io/net/HostResolver.h"
#include "support/SilentDnsServer.h"

namespace quarn::io::test {
namespace {

using std::chrono::milliseconds;

struct Answer {
  ErrorCode error;
  std::vector<std::string> addresses;
  std::chrono::steady_clock::time_point at;
};

// Starts a lookup whose answer the returned future gives.
std::future<Answer> lookUp(IHostResolver& resolver, const std::string& host, milliseconds deadline,
                           std::shared_ptr<IHostLookup>* lookup = nullptr) {
  auto promise = std::make_shared<std::promise<Answer>>();
  auto future = promise->get_future();
  auto started = resolver.resolve(
      host, deadline, [promise](const ErrorCode& error, std::vector<std::string> addresses) {
        promise->set_value({error, std::move(addresses), std::chrono::steady_clock::now()});
      });
  if (lookup != nullptr) *lookup = std::move(started);
  return future;
}

Answer await(std::future<Answer>& future) {
  EXPECT_EQ(future.wait_for(kDeadline), std::future_status::ready);
  return future.get();
}

TEST(HostResolverTest, GivesWhatTheCLibrarysResolverGives) {
  auto context = IOContextFactory::createIOContext(1, 4);
  HostResolver resolver(context);
  // Hosts-file names and literals of both families: the same addresses, in the same order.
  for (const std::string host : {"localhost", "127.0.0.2", "::1", "0:0:0:0:0:0:0:1",
                                 "2001:db8::7", "LOCALHOST"}) {
    SCOPED_TRACE(host);
    auto future = lookUp(resolver, host, milliseconds(20000));
    const Answer answer = await(future);
    ASSERT_FALSE(answer.error) << answer.error.message();
    EXPECT_EQ(answer.addresses, DNSUtil::lookup(context, host, false));
  }
  auto failed = lookUp(resolver, kUnresolvableName, milliseconds(20000));
  const Answer answer = await(failed);
  EXPECT_TRUE(answer.error);
  EXPECT_FALSE(answer.error.message().empty());
  EXPECT_TRUE(answer.addresses.empty());
}

TEST(HostResolverTest, ALookupThatGetsNoAnswerFailsAtItsDeadline) {
  auto context = IOContextFactory::createIOContext(1, 4);
  zrb::testing::SilentDnsServer silent;
  HostResolver resolver(context, {silent.server()});
  const milliseconds deadline(1500);
  const auto start = std::chrono::steady_clock::now();
  auto future = lookUp(resolver, "silent.test", deadline);
  ASSERT_TRUE(silent.waitForQueries(1));
  const Answer answer = await(future);
  EXPECT_EQ(answer.error, ErrorCodeUtil::timedOut()) << answer.error.message();
  EXPECT_TRUE(answer.addresses.empty());
  EXPECT_GE(answer.at - start, deadline);
  // The hosts file still answers through the same servers at once.
  auto local = lookUp(resolver, "localhost", milliseconds(60000));
  EXPECT_EQ(await(local).addresses, std::vector<std::string>{"127.0.0.1"});
}

TEST(HostResolverTest, LookupsThatGetNoAnswerHoldBackNoOtherLookup) {
  auto context = IOContextFactory::createIOContext(1, 4);
  zrb::testing::SilentDnsServer silent;
  HostResolver resolver(context, {silent.server()});
  std::vector<std::shared_ptr<IHostLookup>> lookups(200);
  std::vector<std::future<Answer>> waiting;
  for (std::size_t i = 0; i < lookups.size(); ++i) {
    waiting.push_back(
        lookUp(resolver, "n" + std::to_string(i) + ".silent.test", milliseconds(60000), &lookups[i]));
  }
  ASSERT_TRUE(silent.waitForQueries(lookups.size()));
  auto local = lookUp(resolver, "localhost", milliseconds(60000));
  const Answer answer = await(local);
  EXPECT_FALSE(answer.error) << answer.error.message();
  for (auto& future : waiting) {
    EXPECT_EQ(future.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  }
  // Cancelled, each ends at once, long before its deadline.
  for (auto& lookup : lookups) lookup->cancel();
  for (auto& future : waiting) EXPECT_EQ(await(future).error, ErrorCodeUtil::canceled());
  // A second cancel, and one after the end, change nothing.
  lookups.front()->cancel();
  auto ended = lookUp(resolver, "localhost", milliseconds(60000), &lookups.front());
  await(ended);
  lookups.front()->cancel();
}

TEST(HostResolverTest, RefusesServersItCannotRead) {
  auto context = IOContextFactory::createIOContext(1, 4);
  for (const std::string server : {"", "not an address", "a,b"}) {
    SCOPED_TRACE(server);
    EXPECT_THROW(HostResolver(context, {server}), quarn::exception::IllegalArgumentException);
  }
  EXPECT_THROW(HostResolver(nullptr), quarn::exception::IllegalArgumentException);
}

}  // namespace
}  // namespace quarn::io::test
