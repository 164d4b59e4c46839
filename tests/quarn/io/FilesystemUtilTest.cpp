/*
 * Tests the static FilesystemUtil helpers on a directory holding a file, a subdirectory and three
 * symlinks. Classification follows links, createDirectory applies the given mode and names the
 * path when it fails, removeFile deletes links rather than their targets, and joinPath joins two
 * texts with exactly one separator.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "TestDirectory.h"
#include "quarn/exception/Exceptions.h"
#include "quarn/io/FilesystemUtil.h"

namespace quarn::io {
namespace {

using exception::IOException;
using testing::permissionsOf;
using testing::ScopedUmask;
using testing::TestDirectory;

class FilesystemUtilTest : public ::testing::Test {
 protected:
  // Symlink targets are relative, so they resolve against the link's own directory, here the test
  // directory.
  void SetUp() override {
    std::ofstream(dir_.file("file.txt")) << "x";
    ASSERT_EQ(::mkdir(dir_.file("dir").c_str(), 0755), 0);
    ASSERT_EQ(::symlink("file.txt", dir_.file("link-to-file").c_str()), 0);
    ASSERT_EQ(::symlink("dir", dir_.file("link-to-dir").c_str()), 0);
    // "dangling" points to a name that never exists.
    ASSERT_EQ(::symlink("nowhere", dir_.file("dangling").c_str()), 0);
  }

  TestDirectory dir_;
};

TEST_F(FilesystemUtilTest, ClassifiesPaths) {
  struct Case {
    std::string name;
    bool exists;
    bool isDirectory;
    bool isRegularFile;
  };
  // Links report their target's kind, a dangling link does not exist, and a path below a regular
  // file does not exist either.
  const Case cases[] = {
      {"file.txt", true, false, true},         {"dir", true, true, false},
      {"link-to-file", true, false, true},     {"link-to-dir", true, true, false},
      {"dangling", false, false, false},       {"missing", false, false, false},
      {"file.txt/below", false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir_.file(c.name);
    EXPECT_EQ(FilesystemUtil::exists(path), c.exists);
    EXPECT_EQ(FilesystemUtil::isDirectory(path), c.isDirectory);
    EXPECT_EQ(FilesystemUtil::isRegularFile(path), c.isRegularFile);
  }
  // An empty path is reported as not existing rather than throwing.
  EXPECT_FALSE(FilesystemUtil::exists(""));
}

TEST_F(FilesystemUtilTest, CreatesADirectoryWithTheGivenMode) {
  // With umask 0 the resulting permissions equal the requested mode exactly.
  ScopedUmask mask(0);
  const std::string path = dir_.file("private");
  FilesystemUtil::createDirectory(path, 0700);
  EXPECT_TRUE(FilesystemUtil::isDirectory(path));
  EXPECT_EQ(permissionsOf(path), 0700u);
}

TEST_F(FilesystemUtilTest, CreateDirectoryFailsOnExistingPathOrMissingParent) {
  // An existing directory, an existing file and a missing parent all fail, and each message names
  // the path.
  for (const char* name : {"dir", "file.txt", "missing/child"}) {
    SCOPED_TRACE(name);
    const std::string path = dir_.file(name);
    try {
      FilesystemUtil::createDirectory(path);
      ADD_FAILURE() << "created " << path;
    } catch (const IOException& e) {
      EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
    }
  }
}

TEST_F(FilesystemUtilTest, RemovesFilesAndToleratesMissingOnes) {
  FilesystemUtil::removeFile(dir_.file("file.txt"));
  EXPECT_FALSE(FilesystemUtil::exists(dir_.file("file.txt")));
  // Removing a link removes the link, not its target.
  std::ofstream(dir_.file("file.txt")) << "x";
  FilesystemUtil::removeFile(dir_.file("link-to-file"));
  EXPECT_TRUE(FilesystemUtil::isRegularFile(dir_.file("file.txt")));
  // A missing file is not an error for removeFile.
  EXPECT_NO_THROW(FilesystemUtil::removeFile(dir_.file("missing")));
  // Directories are refused and left in place.
  EXPECT_THROW(FilesystemUtil::removeFile(dir_.file("dir")), IOException);
  EXPECT_TRUE(FilesystemUtil::isDirectory(dir_.file("dir")));
}

// A trailing slash on the directory is not doubled, an empty directory yields the name alone, an
// absolute name replaces the directory, an empty name leaves a trailing slash, and inner doubled
// slashes stay as given.
TEST(FilesystemUtilJoinTest, JoinsTheTextsAsGivenWithOneSeparator) {
  struct Case {
    std::string directory;
    std::string name;
    std::string joined;
  };
  const Case cases[] = {
      {"work", "data", "work/data"},
      {"work/", "data", "work/data"},
      {"./work", "kvr.pub", "./work/kvr.pub"},
      {"../gw dir", "kvr.pub", "../gw dir/kvr.pub"},
      {"/srv/zrb", "data", "/srv/zrb/data"},
      {"/", "data", "/data"},
      {"", "data", "data"},
      {"work", "", "work/"},
      {"work", "/abs/data", "/abs/data"},
      {"a//b", "c", "a//b/c"},
      {"work", "sub/data", "work/sub/data"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.directory + " + " + c.name);
    EXPECT_EQ(FilesystemUtil::joinPath(c.directory, c.name), c.joined);
  }
}

}  // namespace
}  // namespace quarn::io
