// The null guard and the file helpers.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "QuarnUtilTestSupport.h"
#include "quarn/core/IToken.h"
#include "quarn/exception/Exceptions.h"
#include "shared/exception/IllegalArgumentException.h"
#include "shared/exception/IllegalStateException.h"
#include "shared/io/QuarnUtil.h"

namespace zrb::io {
namespace {

using test_support::ScratchDirectory;

// The platform's handler comes first, so a throw of that class, or of any class derived from it,
// fails the test even if the program's class would also match; only the program's own class
// reaches the message check.
TEST(QuarnUtilRequireNonNullTest, NullRaisesTheProgramsExceptionNamingTheArgument) {
  const std::shared_ptr<quarn::core::IToken> token;
  try {
    requireNonNull(token, "token");
    ADD_FAILURE() << "no exception";
  } catch (const quarn::exception::IllegalArgumentException&) {
    ADD_FAILURE() << "the platform's class, not the program's";
  } catch (const zrb::exception::IllegalArgumentException& e) {
    EXPECT_STREQ(e.what(), "Invalid (smart) null pointer argument for: 'token'");
  }
  // A non-null pointer of another pointee type passes too, so the guard is not tied to token
  // pointers.
  EXPECT_NO_THROW(requireNonNull(std::make_shared<int>(0), "number"));
}

TEST(QuarnUtilEnsureDirectoryTest, CreatesKeepsOrRefuses) {
  const ScratchDirectory dir;
  const std::string created = dir.file("data");
  QuarnUtil::ensureDirectory(created);
  EXPECT_TRUE(std::filesystem::is_directory(created));

  // An existing directory is left alone, content included.
  test_support::writeFile(created + "/keep", "kept");
  QuarnUtil::ensureDirectory(created);
  EXPECT_EQ(test_support::readFile(created + "/keep"), "kept");

  const std::string file = dir.file("file");
  test_support::writeFile(file, "a file");
  // A plain file at the path is refused rather than replaced, and the read after the catch shows
  // its content survives.
  try {
    QuarnUtil::ensureDirectory(file);
    ADD_FAILURE() << "no exception";
  } catch (const zrb::exception::IllegalStateException& e) {
    EXPECT_EQ(std::string(e.what()), file + " is not a directory");
  }
  EXPECT_EQ(test_support::readFile(file), "a file");

  // The parent is absent, so the call fails with the platform's I/O exception and creates no
  // parent directory along the way.
  EXPECT_THROW(QuarnUtil::ensureDirectory(dir.file("missing/data")), quarn::exception::IOException);
  EXPECT_FALSE(std::filesystem::exists(dir.file("missing")));
}

TEST(QuarnUtilTextFileTest, WriteReplacesAndReadReturnsEveryByte) {
  const ScratchDirectory dir;
  const std::string path = dir.file("text");
  // The length argument keeps the bytes after the embedded zero: 9 + 8 + 1 + 17 = 35 characters,
  // where a C-string constructor would stop at 17.
  const std::string content("line one\nline two\0with a zero byte\n", 35);
  // The 10000-byte old file means a write that did not truncate would leave trailing 'o' bytes and
  // fail the comparison.
  test_support::writeFile(path, std::string(10000, 'o'));

  QuarnUtil::writeTextFile(content, path);
  EXPECT_EQ(test_support::readFile(path), content);
  EXPECT_EQ(QuarnUtil::readFileText(path), content);
  // Only the target remains in the directory, so no temporary or backup file is left behind.
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"text"});

  QuarnUtil::writeTextFile("", path);
  EXPECT_EQ(QuarnUtil::readFileText(path), "");
  EXPECT_THROW(QuarnUtil::readFileText(dir.file("missing")),
               quarn::exception::FileNotFoundException);
}

}  // namespace
}  // namespace zrb::io
