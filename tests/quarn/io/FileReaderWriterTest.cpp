/*
 * Tests the file reader and writer returned by ReaderFactory and WriterFactory against a fresh
 * TestDirectory per test. The writer under test puts bytes in a temporary entry beside the target
 * and replaces the target only on close. Destroying it before close leaves the old file whole, and
 * a failed close removes the temporary. The helpers slurp and plant read and write with the
 * standard library, and entries() shows any temporary left over. Further cases cover piecewise
 * reads, files without a known size, error classes and messages, final file modes, and relative
 * paths.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "TestDirectory.h"
#include "quarn/exception/Exceptions.h"
#include "quarn/io/ReaderFactory.h"
#include "quarn/io/WriterFactory.h"
#include "support/Unprivileged.h"

namespace quarn::io {
namespace {

using exception::FileNotFoundException;
using exception::IllegalStateException;
using exception::IOException;
using testing::permissionsOf;
using testing::ScopedUmask;
using testing::TestDirectory;
using FileMode = WriterFactory::FileMode;

// Reads and writes with the standard library, so that a fault in the code under test cannot
// hide itself in both directions.
std::string slurp(const std::string& path) {
  // Binary mode keeps every byte as stored, so the size comparison in the round-trip test is
  // exact.
  std::ifstream in(path, std::ios::binary);
  // EXPECT rather than ASSERT, because gtest's ASSERT macros only work in functions returning
  // void; on failure an empty string is returned and the caller's comparison fails too.
  EXPECT_TRUE(in.good()) << path;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// chmod runs after writing, so the planted file gets exactly `mode` whatever the process umask is.
void plant(const std::string& path, const std::string& content, mode_t mode = 0644) {
  {
    // trunc makes the planted content replace whatever the path held before.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
  }
  ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

base::SecureBytes pattern(std::size_t size) {
  base::SecureBytes bytes(size);
  // The cast keeps the low 8 bits, e.g. i = 2 gives 262 + 0, stored as 6, so byte values vary with
  // position and a dropped or misplaced chunk changes the content.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<unsigned char>(i * 131 + i / 251);
  return bytes;
}

void writeAll(IWriter& writer, const std::string& text) {
  writer.write(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

class FileIoTest : public ::testing::Test {
 protected:
  TestDirectory dir_;
};

TEST_F(FileIoTest, RoundTripsThroughWriterAndReader) {
  struct Case {
    std::size_t size;
    std::size_t chunk;  // bytes per write call
  };
  // Sizes around the writer's internal buffer, written in small and large pieces.
  const Case cases[] = {{0, 1},         {1, 1},         {4096, 7},        {65535, 1000},
                        {65536, 65536}, {65537, 16384}, {300000, 100000}, {300001, 13}};
  // Writes that straddle the buffer size end with a short piece: size 65537 in chunks of 16384 is
  // four full writes of 65536 bytes, then min(16384, 1) = 1 byte; size 0 never calls write and
  // only closes.
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "size " << c.size << " chunk " << c.chunk);
    // Each case writes to the same name, so every case after the first replaces the previous
    // case's file.
    const std::string path = dir_.file("data.bin");
    const base::SecureBytes bytes = pattern(c.size);
    {
      const auto writer = WriterFactory::createFileWriter(path);
      for (std::size_t at = 0; at < bytes.size(); at += c.chunk) {
        writer->write(bytes.data() + at, std::min(c.chunk, bytes.size() - at));
      }
      writer->close();
    }
    const std::string onDisk = slurp(path);
    ASSERT_EQ(onDisk.size(), bytes.size());
    // The on-disk string holds plain char, which may be signed, so each byte is cast to unsigned
    // char before comparing with the SecureBytes element.
    EXPECT_TRUE(
        std::equal(onDisk.begin(), onDisk.end(), bytes.begin(),
                   [](char a, unsigned char b) { return static_cast<unsigned char>(a) == b; }));
    // The reader is checked only after the bytes were confirmed independently, so a fault shared
    // by reader and writer cannot cancel out.
    EXPECT_EQ(ReaderFactory::createFileReader(path)->readAll(), bytes);
    // One entry means the replacement left no temporary behind, including when an old file was
    // replaced.
    EXPECT_EQ(dir_.entries(), std::vector<std::string>{"data.bin"});
  }
}

TEST_F(FileIoTest, ReaderReadsInPiecesThenTheRest) {
  const std::string path = dir_.file("in.txt");
  plant(path, "0123456789");
  const auto reader = ReaderFactory::createFileReader(path);
  unsigned char piece[4] = {};
  // read returns how many bytes it filled; readAll then continues from where read stopped rather
  // than from the start.
  ASSERT_EQ(reader->read(piece, sizeof piece), 4u);
  EXPECT_EQ(std::string(piece, piece + 4), "0123");
  const base::SecureBytes rest = reader->readAll();
  EXPECT_EQ(std::string(rest.begin(), rest.end()), "456789");
  // At end of file read returns 0 instead of throwing.
  EXPECT_EQ(reader->read(piece, sizeof piece), 0u);
}

TEST_F(FileIoTest, ReaderReadsFilesWithoutAKnownSize) {
  // /proc files report size 0 but have content.
  const base::SecureBytes bytes = ReaderFactory::createFileReader("/proc/self/status")->readAll();
  // Finding "Pid:" proves readAll kept reading past the reported size of 0.
  EXPECT_NE(std::string(bytes.begin(), bytes.end()).find("Pid:"), std::string::npos);
}

TEST_F(FileIoTest, MissingFileIsFileNotFoundAndAnIOException) {
  const std::string path = dir_.file("absent.txt");
  try {
    // The factory itself must throw; opening is not deferred to the first read.
    ReaderFactory::createFileReader(path);
    FAIL() << "a missing file was opened";
  } catch (const FileNotFoundException& e) {
    const std::string message = e.what();
    EXPECT_NE(message.find(path), std::string::npos) << message;
    // The message must carry both the path and the system text for ENOENT.
    EXPECT_NE(message.find(std::strerror(ENOENT)), std::string::npos) << message;
  }
  // FileNotFoundException is caught through IOException, so it derives from it.
  EXPECT_THROW(ReaderFactory::createFileReader(path), IOException);
  // A missing parent directory also counts as not found.
  EXPECT_THROW(ReaderFactory::createFileReader(dir_.file("no/such/dir/file")),
               FileNotFoundException);
}

// The reader's failure for `path`, which exists but cannot be read; empty when it is right.
std::string unreadableFailure(const std::string& path) {
  try {
    ReaderFactory::createFileReader(path);
    return "opened " + path;
  } catch (const FileNotFoundException&) {
    return "an existing path was reported missing: " + path;
  } catch (const IOException& e) {
    const std::string message = e.what();
    if (message.find(path) == std::string::npos) return "the path is not named: " + message;
    // Besides naming the path, the message must not echo the file's content.
    if (message.find("secret content") != std::string::npos) return "content shown: " + message;
  }
  // Reached only when an IOException passed both message checks.
  return "";
}

TEST_F(FileIoTest, UnreadablePathsAreIOExceptionsButNotFileNotFound) {
  // A directory exists but cannot be read as a file; this case needs no other user.
  EXPECT_EQ(unreadableFailure(dir_.path()), "");
  // Root reads any file: the file's case runs as an ordinary user.
  const std::string locked = dir_.file("locked.txt");
  ASSERT_TRUE(zrb::testing::giveToUnprivileged(dir_.path()));
  zrb::testing::runUnprivileged([&] {
    // The file is created by the unprivileged user, so that user owns it and can chmod it.
    std::ofstream(locked) << "secret content";
    // Mode 0000 denies even the owner read access, so the open must fail.
    if (::chmod(locked.c_str(), 0000) != 0) return std::string("cannot lock the file");
    return unreadableFailure(locked);
  });
  // The failed open left the file in place.
  EXPECT_TRUE(std::filesystem::exists(locked));
}

TEST_F(FileIoTest, WriterDestroyedBeforeCloseLeavesTheOldFileWhole) {
  const std::string path = dir_.file("settings.json");
  const std::string old = "{\"old\": true}\n";
  plant(path, old);
  {
    const auto writer = WriterFactory::createFileWriter(path);
    writeAll(*writer, std::string(200000, 'n'));
    // The new bytes are invisible until close, and they live beside the target.
    EXPECT_EQ(slurp(path), old);
    // Two entries: the untouched target and the writer's temporary holding the 200000 bytes.
    EXPECT_EQ(dir_.entries().size(), 2u);
  }
  EXPECT_EQ(slurp(path), old);
  // The destructor removed the temporary, leaving only the old file.
  EXPECT_EQ(dir_.entries(), std::vector<std::string>{"settings.json"});
}

TEST_F(FileIoTest, WriterDestroyedBeforeCloseCreatesNoTarget) {
  {
    const auto writer = WriterFactory::createFileWriter(dir_.file("new.txt"));
    writeAll(*writer, "partial");
  }
  // Neither a target nor a temporary survives.
  EXPECT_TRUE(dir_.entries().empty());
}

TEST_F(FileIoTest, CloseReplacesTheOldFile) {
  const std::string path = dir_.file("token.p12");
  plant(path, std::string(1000, 'o'));
  const auto writer = WriterFactory::createFileWriter(path);
  writeAll(*writer, "short");
  writer->close();
  // The old file had 1000 bytes and the new one has 5, so an exact "short" shows the target was
  // replaced, not overwritten in place with the old tail left behind.
  EXPECT_EQ(slurp(path), "short");
  EXPECT_EQ(dir_.entries(), std::vector<std::string>{"token.p12"});
}

TEST_F(FileIoTest, CloseIsIdempotentAndWriteAfterCloseIsIllegalState) {
  const std::string path = dir_.file("once.txt");
  const auto writer = WriterFactory::createFileWriter(path);
  writeAll(*writer, "once");
  writer->close();
  // A second close is a no-op and does not throw.
  writer->close();
  EXPECT_THROW(writeAll(*writer, "twice"), IllegalStateException);
  // The rejected write did not reach the file.
  EXPECT_EQ(slurp(path), "once");
}

TEST_F(FileIoTest, FailedCloseKeepsTheTargetAndRemovesTheTemporary) {
  // A non-empty directory cannot be replaced by a file: the rename fails.
  const std::string path = dir_.file("occupied");
  // The target name is a non-empty directory, so renaming the temporary onto it fails.
  ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
  plant(path + "/inside.txt", "kept");
  const auto writer = WriterFactory::createFileWriter(path);
  writeAll(*writer, "new content");
  EXPECT_THROW(writer->close(), IOException);
  // The temporary is gone and the directory still stands.
  EXPECT_EQ(dir_.entries(), std::vector<std::string>{"occupied"});
  EXPECT_EQ(slurp(path + "/inside.txt"), "kept");
  // A failed writer never reports success later.
  EXPECT_THROW(writer->close(), IOException);
  EXPECT_THROW(writeAll(*writer, "more"), IOException);
}

TEST_F(FileIoTest, WriterCreationFailsEarlyWhereNothingCanBeWritten) {
  // Each path fails at creation: a missing parent directory, an empty path, and a path ending in a
  // slash.
  EXPECT_THROW(WriterFactory::createFileWriter(dir_.file("missing/file.txt")), IOException);
  EXPECT_THROW(WriterFactory::createFileWriter(""), IOException);
  EXPECT_THROW(WriterFactory::createFileWriter(dir_.path() + "/"), IOException);
  // No failed creation leaves a temporary behind.
  EXPECT_TRUE(dir_.entries().empty());
}

TEST_F(FileIoTest, WriterCreationFailsInAReadOnlyDirectory) {
  // Root writes into any directory: the case runs as an ordinary user.
  const std::string locked = dir_.file("locked");
  ASSERT_TRUE(zrb::testing::giveToUnprivileged(dir_.path()));
  zrb::testing::runUnprivileged([&]() -> std::string {
    // Mode 0500 grants read and search but not write, so no temporary can be created inside.
    if (::mkdir(locked.c_str(), 0500) != 0) return "cannot make the directory";
    std::string failure;
    try {
      WriterFactory::createFileWriter(locked + "/file.txt");
      failure = "created a file in a read-only directory";
    } catch (const IOException& e) {
      // The message must name the full target path, not only the directory.
      if (std::string(e.what()).find(locked + "/file.txt") == std::string::npos) {
        failure = std::string("the path is not named: ") + e.what();
      }
    }
    ::chmod(locked.c_str(), 0700);
    return failure;
  });
  EXPECT_TRUE(std::filesystem::is_directory(locked));
  EXPECT_FALSE(std::filesystem::exists(locked + "/file.txt"));
}

// kOwnerOnly always ends at 0600, whatever the umask or old mode. A new kDefault file matches 0644
// masked by the umask, e.g. 0644 & ~077 = 0600, and umask 0 still gives 0644. A kDefault
// replacement keeps the old file's mode.
TEST_F(FileIoTest, WrittenFileHasTheRequestedMode) {
  struct Case {
    const char* name;
    FileMode mode;
    mode_t umask;
    mode_t oldMode;  // 0 when there is no old file
    mode_t expected;
  };
  const Case cases[] = {
      {"owner-only new, umask 0", FileMode::kOwnerOnly, 0, 0, 0600},
      {"owner-only replacing 0644, umask 0", FileMode::kOwnerOnly, 0, 0644, 0600},
      {"owner-only new, umask 0277", FileMode::kOwnerOnly, 0277, 0, 0600},
      {"owner-only replacing 0666, umask 022", FileMode::kOwnerOnly, 022, 0666, 0600},
      {"default new, umask 022", FileMode::kDefault, 022, 0, 0644},
      {"default new, umask 077", FileMode::kDefault, 077, 0, 0600},
      {"default new, umask 0", FileMode::kDefault, 0, 0, 0644},
      {"default replacing 0640 keeps it", FileMode::kDefault, 022, 0640, 0640},
      {"default replacing 0600 keeps it", FileMode::kDefault, 0, 0600, 0600},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh directory per case keeps each case's old file and temporary apart from the others.
    TestDirectory dir;
    const std::string path = dir.file("target");
    if (c.oldMode != 0) plant(path, "old", c.oldMode);
    // The umask is set before the writer is created, since the temporary is created there.
    ScopedUmask mask(c.umask);
    const auto writer = WriterFactory::createFileWriter(path, c.mode);
    // Checked right after creation, before any write, so no window exists where the owner-only
    // content sits in a wider temporary.
    if (c.mode == FileMode::kOwnerOnly) {
      // The temporary is never wider than the final file.
      for (const auto& name : dir.entries()) {
        // Every entry but the target is the temporary, which exists only once the writer has been
        // created.
        if (name != "target") {
          EXPECT_EQ(permissionsOf(dir.file(name)), 0600u) << name;
        }
      }
    }
    writeAll(*writer, "new");
    writer->close();
    // The mode is checked after close, when the temporary has become the target.
    EXPECT_EQ(permissionsOf(path), c.expected);
    EXPECT_EQ(slurp(path), "new");
  }
}

TEST_F(FileIoTest, WritesThroughARelativePath) {
  // The pid in the name keeps parallel test processes from sharing a file name.
  const std::string name = "quarn_io_relative_" + std::to_string(::getpid()) + ".txt";
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  // Changing into the test directory makes the bare name resolve there.
  ASSERT_EQ(::chdir(dir_.path().c_str()), 0);
  const auto writer = WriterFactory::createFileWriter(name);
  writeAll(*writer, "relative");
  writer->close();
  // The working directory is restored before the check, so later tests do not run inside a
  // directory that TestDirectory removes.
  ASSERT_EQ(::chdir(cwd), 0);
  EXPECT_EQ(slurp(dir_.file(name)), "relative");
}

}  // namespace
}  // namespace quarn::io
