// A writer killed at random moments must leave the object as it was before the interrupted
// write or as that write made it, readable with the password: never a mix, never unreadable.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "quarn/io/TestDirectory.h"
#include "quarn/secureio/storage/DirectoryObjectBackend.h"
#include "quarn/secureio/storage/StorageTestSupport.h"

namespace quarn::secureio {
namespace {

using io::testing::TestDirectory;
using testing::bytesOf;
using testing::readText;
using testing::storeText;

const io::StorageObjectIdentifier kObject("cfg", "quarn_gw_acl_cache");
const std::string kPassword = "crash-test-password";
constexpr int kRounds = 50;
// Long enough for several writes to complete, short enough to land inside one mostly.
constexpr long kMaxKillDelayMicros = 3000;
constexpr int kStartDeadlineMillis = 30000;

// Each version differs in length and content, so a torn or mixed object could not pass as one.
std::string contentFor(std::uint64_t version) {
  const std::size_t filler = (version * 7919) % 6000;
  return "version " + std::to_string(version) + "\n" +
         std::string(filler, static_cast<char>('a' + version % 26)) + "\nend " +
         std::to_string(version);
}

std::uint64_t versionOf(const std::string& content) {
  const auto end = content.find('\n');
  if (content.rfind("version ", 0) != 0 || end == std::string::npos) return 0;
  return std::stoull(content.substr(8, end - 8));
}

// Writes versions from `first` on until killed; tells the parent through `ready` once the
// first write is complete. Never returns.
[[noreturn]] void writeForever(core::ISecurityContext& context, std::uint64_t first, int ready) {
  try {
    for (std::uint64_t version = first;; ++version) {
      storeText(context, kObject, contentFor(version));
      if (version == first && ::write(ready, "x", 1) != 1) ::_exit(3);
    }
  } catch (...) {
    ::_exit(2);
  }
}

TEST(CrashSafetyTest, WriterKilledAtRandomMomentsLeavesOldOrNewObject) {
  TestDirectory directory;
  const std::string path = directory.file("data");
  const auto context = SecurityContextFactory::createDirectorySecurityContext(
      path, bytesOf(kPassword), core::PasswordPolicy(0));
  ASSERT_TRUE(context->open(bytesOf(kPassword)));
  storeText(*context, kObject, contentFor(1));
  std::uint64_t lastSeen = 1;
  // Every failure names the seed of the kill delays; the variable below replays it.
  const char* const replay = std::getenv("ZRB_CRASH_SAFETY_SEED");
  const std::uint32_t seed = replay != nullptr ? static_cast<std::uint32_t>(std::stoul(replay))
                                               : std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed) + " (ZRB_CRASH_SAFETY_SEED replays it)");
  std::mt19937 random(seed);
  std::uniform_int_distribution<long> delay(0, kMaxKillDelayMicros);

  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(pipe[0]);
      writeForever(*context, lastSeen + 1, pipe[1]);
    }
    ::close(pipe[1]);
    struct pollfd ready = {pipe[0], POLLIN, 0};
    const bool started = ::poll(&ready, 1, kStartDeadlineMillis) == 1;
    const long micros = delay(random);
    const struct timespec pause = {0, micros * 1000};
    if (started) ::nanosleep(&pause, nullptr);
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::close(pipe[0]);
    ASSERT_TRUE(started) << "the writer did not complete its first write";
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer failed with status " << WEXITSTATUS(status);

    const std::string content = readText(*context, kObject);
    const std::uint64_t version = versionOf(content);
    ASSERT_EQ(content, contentFor(version));
    // At least the write that was reported complete survived.
    ASSERT_GT(version, lastSeen);
    lastSeen = version;
  }

  RecordProperty("versionsWritten", std::to_string(lastSeen));
  // What a crash left is never taken for an object: only object files and temporary files.
  for (const auto& entry : std::filesystem::directory_iterator(path + "/objects")) {
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(name.size() == 64 || storage::DirectoryObjectBackend::isTemporaryName(name))
        << name;
  }
  const auto reloaded = SecurityContextFactory::loadDirectorySecurityContext(path);
  ASSERT_TRUE(reloaded->open(bytesOf(kPassword)));
  EXPECT_EQ(readText(*reloaded, kObject), contentFor(lastSeen));
}

}  // namespace
}  // namespace quarn::secureio
