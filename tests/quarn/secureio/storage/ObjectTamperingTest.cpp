/*
 * Checks that an object sealed by a directory security context cannot be read back once its file
 * on disk is altered. The fixture opens a new context, stores one JSON text under a fixed
 * identifier and keeps that file's original bytes. Each test then overwrites the file with damaged
 * bytes: flipped bits, a shorter or longer length, or the sealed file of another identifier or
 * another context. It expects the read through the same context to raise IOException rather than
 * return any text.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "quarn/exception/Exceptions.h"
#include "quarn/io/TestDirectory.h"
#include "quarn/secureio/storage/StorageTestSupport.h"

namespace quarn::secureio {
namespace {

using io::testing::TestDirectory;
using testing::bytesOf;
using testing::objectPath;
using testing::readText;
using testing::storeText;

const io::StorageObjectIdentifier kObject("cfg", "quarn_gw_acl_cache");
const std::string kPassword = "tamper-test-password";
const std::string kContent = R"({"acl":{"version":1,"companies":[]}})";

// Reads the whole file in binary mode, so no byte is translated and the copy matches the disk
// exactly.
std::vector<char> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<char>((std::istreambuf_iterator<char>(in)), {});
}

// The trunc flag matters: without it a shorter vector would leave the old tail in place, and the
// truncation test would never see a short file.
void writeFile(const std::string& path, const std::vector<char>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// One context, one object; each test damages the object's file and reads it through the
// context again.
class ObjectTamperingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    context_ = SecurityContextFactory::createDirectorySecurityContext(path(), bytesOf(kPassword),
                                                                      core::PasswordPolicy(0));
    ASSERT_TRUE(context_->open(bytesOf(kPassword)));
    storeText(*context_, kObject, kContent);
    // The baseline every test damages; it is taken only after storeText, so it holds the sealed
    // object.
    original_ = readFile(file());
    ASSERT_FALSE(original_.empty());
  }

  // The read either raises IOException or, never, yields anything.
  void expectRefused(const std::string& what) {
    SCOPED_TRACE(what);
    try {
      const std::string text = readText(*context_, kObject);
      ADD_FAILURE() << "read gave " << text.size() << " bytes";
    } catch (const exception::IOException&) {
    }
  }

  std::string path() const { return directory_.file("data"); }
  std::string file() const { return objectPath(path(), kObject); }

  TestDirectory directory_;
  std::shared_ptr<core::ISecurityContext> context_;
  std::vector<char> original_;
};

TEST_F(ObjectTamperingTest, EveryFlippedBitIsRefused) {
  for (std::size_t position = 0; position < original_.size(); ++position) {
    // Flips the lowest and the highest bit of each byte, each time on a fresh copy, so exactly one
    // bit differs; a 100-byte file gives 200 reads.
    for (const unsigned char mask : {0x01, 0x80}) {
      std::vector<char> damaged = original_;
      damaged[position] = static_cast<char>(damaged[position] ^ mask);
      writeFile(file(), damaged);
      expectRefused("byte " + std::to_string(position) + " mask " + std::to_string(mask));
    }
  }
  // The untouched bytes must read back again, which shows the refusals came from the damage and
  // not from a context left unusable by the earlier failures.
  writeFile(file(), original_);
  EXPECT_EQ(readText(*context_, kObject), kContent);
}

TEST_F(ObjectTamperingTest, EveryTruncationAndExtensionIsRefused) {
  // Lengths run from 0 to size minus one, so the empty file is tried and the full length is not.
  for (std::size_t length = 0; length < original_.size(); ++length) {
    writeFile(file(), std::vector<char>(original_.begin(),
                                        original_.begin() + static_cast<std::ptrdiff_t>(length)));
    expectRefused("truncated to " + std::to_string(length));
  }
  std::vector<char> extended = original_;
  extended.push_back('\0');
  writeFile(file(), extended);
  expectRefused("one byte appended");
}

TEST_F(ObjectTamperingTest, ObjectMovedToAnotherIdentifierIsRefused) {
  const io::StorageObjectIdentifier other("cfg", "quarn_gw_acl_with_partial_updates_cache");
  storeText(*context_, other, "other content");
  const auto otherBytes = readFile(objectPath(path(), other));
  // The copied bytes are an intact object, valid for its own identifier; placed under kObject's
  // name they must still be refused.
  writeFile(file(), otherBytes);
  expectRefused("sealed for another identifier");
}

TEST_F(ObjectTamperingTest, ObjectOfAnotherContextWithTheSamePasswordIsRefused) {
  const std::string otherPath = directory_.file("other");
  const auto other = SecurityContextFactory::createDirectorySecurityContext(
      otherPath, bytesOf(kPassword), core::PasswordPolicy(0));
  ASSERT_TRUE(other->open(bytesOf(kPassword)));
  storeText(*other, kObject, "from the other context");
  // Same password and same identifier, but a context created separately in its own directory; its
  // object must not open in this one.
  writeFile(file(), readFile(objectPath(otherPath, kObject)));
  expectRefused("sealed under another salt");
}

}  // namespace
}  // namespace quarn::secureio
