// The memory of accepted portal requests: kept in the object storage so that a new guard (a
// restarted daemon) refuses what an earlier one accepted, bounded by the window and a count,
// and never accepting a request it could not record.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <stdexcept>
#include <string>

#include "GatewayTestSupport.h"
#include "gateway/endpoint/PortalReplayGuard.h"
#include "quarn/io/ReaderFactory.h"

namespace zrb::core::testing {
namespace {

using quarn::base::TimeStamp;
using quarn::service::SignedJSONVerificationResult;

// Objects in memory; every store fails while `failing` is set.
class MemoryStorage final : public quarn::core::IObjectStorage {
 public:
  void store(const quarn::io::StorageObjectIdentifier& identifier,
             const std::shared_ptr<quarn::io::IReader>& reader) override {
    // The throw comes before the map is touched, so a failed store leaves the earlier record as it
    // was.
    if (failing) throw std::runtime_error("disk full");
    objects[identifier] = reader->readAll();
  }
  std::shared_ptr<quarn::io::IReader> open(
      const quarn::io::StorageObjectIdentifier& identifier) override {
    // An absent object gives nullptr, which a fresh storage returns before anything is stored.
    const auto it = objects.find(identifier);
    if (it == objects.end()) return nullptr;
    return quarn::io::ReaderFactory::createMemoryReader(it->second);
  }
  std::string text() const {
    // at() throws if no record has been stored yet.
    const auto& bytes = objects.at(PortalReplayGuard::recordIdentifier());
    return std::string(bytes.begin(), bytes.end());
  }
  void setText(const std::string& text) {
    objects[PortalReplayGuard::recordIdentifier()] =
        quarn::base::SecureBytes(text.begin(), text.end());
  }

  bool failing = false;
  std::map<quarn::io::StorageObjectIdentifier, quarn::base::SecureBytes> objects;
};

// A fixed clock reading in milliseconds. Every time in these tests is an offset from it.
constexpr std::int64_t kNow = 1'800'000'000'000;
constexpr std::int64_t kWindow = PortalReplayGuard::kWindowMilliseconds;

// Stands for a result whose signature has already verified: a body plus its signing time.
SignedJSONVerificationResult request(const std::string& body, std::int64_t signedAt) {
  return SignedJSONVerificationResult(body, TimeStamp::fromMilliseconds(signedAt));
}

// The refusal's text, or "" when the request was accepted.
std::string refusal(PortalReplayGuard& guard, const SignedJSONVerificationResult& verified,
                    std::int64_t now) {
  try {
    guard.accept(verified, TimeStamp::fromMilliseconds(now));
    return "";
  } catch (const std::exception& e) {
    return e.what();
  }
}

// The record holds one newline-ended line per remembered request.
std::size_t lineCount(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

TEST(PortalReplayGuard, ARequestAcceptedBeforeARestartIsRefusedAfterItAndFreshOnesAreNot) {
  auto storage = std::make_shared<MemoryStorage>();
  // The request is signed 1 s before kNow, well inside the window.
  const auto trigger = request(R"({"triggerRequest":{"version":3}})", kNow - 1000);
  {
    PortalReplayGuard first(storage);
    EXPECT_EQ(refusal(first, trigger, kNow), "");
  }
  PortalReplayGuard second(storage);
  // The second guard reads the first one's record from the same storage.
  EXPECT_EQ(refusal(second, trigger, kNow + 2000), "signed request was already accepted");
  // A portal whose clock lags ours signed this one before the restart, but never sent it.
  EXPECT_EQ(refusal(second, request(R"({"triggerRequest":{"version":3}})", kNow - 4 * 60000),
                    kNow + 2000),
            "");
  // A different body is a different request, so it is accepted.
  EXPECT_EQ(refusal(second, request("{}", kNow + 1000), kNow + 2000), "");
  // The memory-only guard forgets, as before.
  PortalReplayGuard forgetful;
  EXPECT_EQ(refusal(forgetful, trigger, kNow + 2000), "");
}

TEST(PortalReplayGuard, TheRecordKeepsOnlyTheWindowsRequests) {
  auto storage = std::make_shared<MemoryStorage>();
  PortalReplayGuard guard(storage);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(refusal(guard, request("old " + std::to_string(i), kNow), kNow), "");
  }
  EXPECT_EQ(lineCount(storage->text()), 3u);
  // Each request signed at kNow is now one millisecond past the window, so all three are dropped
  // and the record is rewritten with only "new".
  const std::int64_t later = kNow + kWindow + 1;
  EXPECT_EQ(refusal(guard, request("new", later), later), "");
  EXPECT_EQ(lineCount(storage->text()), 1u) << storage->text();
  // Expired ones read back from the record are dropped on the next request too.
  PortalReplayGuard restarted(storage);
  // "new" is again one millisecond past the window, so after the read-back only "newer" stays.
  const std::int64_t muchLater = later + kWindow + 1;
  EXPECT_EQ(refusal(restarted, request("newer", muchLater), muchLater), "");
  EXPECT_EQ(lineCount(storage->text()), 1u) << storage->text();
}

TEST(PortalReplayGuard, ARequestThatCannotBeRecordedIsRefusedAndMayComeAgain) {
  auto storage = std::make_shared<MemoryStorage>();
  PortalReplayGuard guard(storage);
  const auto trigger = request("{}", kNow);
  storage->failing = true;
  // The storage error is carried in the refusal's text.
  EXPECT_EQ(refusal(guard, trigger, kNow), "cannot record the signed request: disk full");
  storage->failing = false;
  // The refused attempt was not remembered, so the same request is accepted now.
  EXPECT_EQ(refusal(guard, trigger, kNow), "");
  PortalReplayGuard restarted(storage);
  // The accept just made was written, so the restarted guard refuses the request.
  EXPECT_EQ(refusal(restarted, trigger, kNow), "signed request was already accepted");
}

TEST(PortalReplayGuard, AnUnreadableRecordIsLoggedAndTheGuardStartsEmpty) {
  struct Case {
    const char* name;
    std::string text;
  };
  const Case cases[] = {
      {"not a record", "garbage"},
      {"cut off", "1800000000000 " + std::string(64, 'a')},
      {"bad digest", "1800000000000 xyz\n"},
      {"bad time", "soon " + std::string(64, 'a') + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto storage = std::make_shared<MemoryStorage>();
    storage->setText(c.text);
    LogCapture log;
    PortalReplayGuard guard(storage);
    EXPECT_EQ(log.count("Cannot read the portal requests accepted before"), 1u);
    EXPECT_EQ(refusal(guard, request("{}", kNow), kNow), "");
    // The guard writes a fresh record holding only the new request.
    EXPECT_EQ(lineCount(storage->text()), 1u);
  }
}

TEST(PortalReplayGuard, AtMostTheMaximumNumberOfRequestsIsRemembered) {
  PortalReplayGuard guard;
  for (std::size_t i = 0; i < PortalReplayGuard::kMaximumRecords; ++i) {
    // Distinct bodies, all signed at kNow, fill the guard up to the count limit.
    ASSERT_EQ(refusal(guard, request(std::to_string(i), kNow), kNow), "") << i;
  }
  EXPECT_EQ(refusal(guard, request("one more", kNow), kNow),
            "too many signed requests accepted within 5 minutes");
  // Once the window has passed, room again.
  EXPECT_EQ(refusal(guard, request("one more", kNow + kWindow + 1), kNow + kWindow + 1), "");
}

}  // namespace
}  // namespace zrb::core::testing
