// The configuration's passwords never reach freed memory unwiped: this program replaces the
// global allocation functions and looks into every block the C++ heap gives back while the
// configuration is read, built and dropped. A test program of its own, because the replacement
// holds for the whole process.

#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>

#include "vyt/config/VYTConfigTestSupport.h"
#include "shared/config/FileLoader.h"
#include "shared/config/SecretText.h"
#include "vyt/config/VYTConfigurationJSON.h"
#include "vyt/config/VYTServerConfig.h"

// The test's replacements of operator new and delete use malloc and free throughout; the
// sanitizer's own operator new must not be mixed with them.
extern "C" const char* __asan_default_options() { return "alloc_dealloc_mismatch=0"; }

namespace {

// Texts that only the passwords of the test configuration contain.
constexpr std::string_view kMarkers[] = {"token-password-1", "secret-Zx9q"};

std::atomic<bool> scanning{false};
std::atomic<int> blocksWithSecrets{0};
std::atomic<long> blocksScanned{0};

void* allocate(std::size_t size, std::size_t alignment) {
  void* block = nullptr;
  if (alignment <= alignof(std::max_align_t)) {
    block = std::malloc(size == 0 ? 1 : size);
  } else if (::posix_memalign(&block, alignment, size == 0 ? alignment : size) != 0) {
    block = nullptr;
  }
  if (block == nullptr) throw std::bad_alloc();
  // Whatever an earlier owner left in the block must not count against this one.
  std::memset(block, 0, ::malloc_usable_size(block));
  return block;
}

void release(void* block) noexcept {
  if (block == nullptr) return;
  if (scanning.load(std::memory_order_relaxed)) {
    const std::size_t size = ::malloc_usable_size(block);
    const std::string_view bytes(static_cast<const char*>(block), size);
    blocksScanned.fetch_add(1, std::memory_order_relaxed);
    for (const std::string_view marker : kMarkers) {
      if (bytes.find(marker) != std::string_view::npos) {
        blocksWithSecrets.fetch_add(1, std::memory_order_relaxed);
        break;
      }
    }
  }
  std::free(block);
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size, 0); }
void* operator new[](std::size_t size) { return allocate(size, 0); }
void* operator new(std::size_t size, std::align_val_t alignment) {
  return allocate(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return allocate(size, static_cast<std::size_t>(alignment));
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return allocate(size, 0);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return allocate(size, 0);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* block) noexcept { release(block); }
void operator delete[](void* block) noexcept { release(block); }
void operator delete(void* block, std::size_t) noexcept { release(block); }
void operator delete[](void* block, std::size_t) noexcept { release(block); }
void operator delete(void* block, std::align_val_t) noexcept { release(block); }
void operator delete[](void* block, std::align_val_t) noexcept { release(block); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept { release(block); }
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept { release(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { release(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { release(block); }

namespace vyt::config {
namespace {

// Counts the blocks freed with a password in them while it lives.
class FreedSecretScan {
 public:
  FreedSecretScan() {
    ::blocksWithSecrets = 0;
    ::blocksScanned = 0;
    scanning = true;
  }
  ~FreedSecretScan() { scanning = false; }
  FreedSecretScan(const FreedSecretScan&) = delete;
  FreedSecretScan& operator=(const FreedSecretScan&) = delete;

  int blocksWithSecrets() const { return ::blocksWithSecrets.load(); }
  long blocksScanned() const { return ::blocksScanned.load(); }
};

using zrb::config::SecretText;

TEST(FreedSecretsTest, TheConfigurationKeepsItsPasswordsInWipedMemory) {
  static_assert(std::is_same_v<std::remove_cvref_t<decltype(SecretText().bytes())>,
                               quarn::base::SecureBytes>);
  static_assert(std::is_same_v<decltype(zrb::config::ServerConfigData::privateKeyPassword),
                               std::optional<SecretText>>);
  static_assert(std::is_same_v<decltype(zrb::config::ServerConfigData::securityContextPassword),
                               std::optional<SecretText>>);
  static_assert(std::is_same_v<decltype(zrb::config::ServerConfigData::proxyPassword),
                               std::optional<SecretText>>);

  const zrb::config::testing::TempDir dir;
  const std::string path = dir.file("config.json");
  // Kept alive until the scan ends: the test's own copies are not the code's.
  const std::string text =
      testing::patchedFixture("valid-inline.json", {{"securityContextPassword", "\"storage-secret-Zx9q\""},
                                                    {"proxyPassword", "\"proxy-secret-Zx9q\""}});
  zrb::config::testing::writeText(path, text);

  {
    const FreedSecretScan scan;
    {
      const VYTServerConfig config =
          zrb::config::loadFileWithParser(path, VYTServerConfig::fromJSONText);
      EXPECT_EQ(config.getSecurityContextPassword(), "storage-secret-Zx9q");
      EXPECT_EQ(config.getProxyPassword(), "proxy-secret-Zx9q");
      EXPECT_EQ(config.getPrivateKeyPassword(), "token-password-1");
    }
    EXPECT_GT(scan.blocksScanned(), 100);
    EXPECT_EQ(scan.blocksWithSecrets(), 0);
  }
  {
    const FreedSecretScan scan;
    { parseConfigurationText(text); }
    EXPECT_EQ(scan.blocksWithSecrets(), 0);
  }
  const VYTServerConfig config = zrb::config::loadFileWithParser(path, VYTServerConfig::fromJSONText);
  {
    // Writing holds them in clear in the file only.
    const FreedSecretScan scan;
    saveConfigurationFile(config, dir.file("written.json"));
    EXPECT_EQ(scan.blocksWithSecrets(), 0);
  }
}

// The scan itself finds a password that a plain string held.
TEST(FreedSecretsTest, ThePlainStringOfAPasswordIsFound) {
  const FreedSecretScan scan;
  {
    std::string plain(64, ' ');
    plain.replace(10, 11, "secret-Zx9q");
    EXPECT_EQ(plain.size(), 64u);
  }
  EXPECT_EQ(scan.blocksWithSecrets(), 1);
}

}  // namespace
}  // namespace vyt::config
