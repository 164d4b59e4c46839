/*
 * Tests the directory-backed security context of SecurityContextFactory: creation, opening with
 * the password, storing and reading objects, and reloading from disk. Creation and loading must
 * refuse non-empty, linked, foreign-owned or group/world-writable directories and files, and
 * damaged descriptions. Refused creations leave everything unchanged. Created files must be
 * owner-only whatever the umask, and no file may contain the password or stored plaintext.
 * Temporaries from interrupted writes are ignored; only a writable context removes them, and only
 * when they are old. A volatile context follows the same open and password rules in memory.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>

#include "quarn/exception/Exceptions.h"
#include "quarn/io/TestDirectory.h"
#include "quarn/secureio/SecurityContextFactory.h"
#include "quarn/secureio/storage/DirectoryObjectBackend.h"
#include "quarn/secureio/storage/StorageTestSupport.h"

namespace quarn::secureio {
namespace {

using io::testing::permissionsOf;
using io::testing::ScopedUmask;
using io::testing::TestDirectory;
using testing::bytesOf;
using testing::objectPath;
using testing::readText;
using testing::storeText;

const io::StorageObjectIdentifier kAclCache("cfg", "quarn_gw_acl_cache");
const std::string kPassword = "inaeqtmbHahegwrIdylrhae";

class DirectorySecurityContextTest : public ::testing::Test {
 protected:
  // EXPECT rather than ASSERT, because gtest's ASSERT macros cannot be used in a function that
  // returns a value.
  std::shared_ptr<core::ISecurityContext> createOpen() {
    auto context = SecurityContextFactory::createDirectorySecurityContext(
        path(), bytesOf(kPassword), core::PasswordPolicy(0));
    EXPECT_TRUE(context->open(bytesOf(kPassword)));
    return context;
  }
  // "data" inside the test directory; it does not exist until a test or createOpen makes it.
  std::string path() const { return directory_.file("data"); }
  // Stores "current" and leaves beside it the temporary file of a write interrupted an hour ago;
  // gives that file's path.
  std::string storeWithStaleLeftover() {
    {
      // Scoped so the writing context is gone before the leftover is planted, as after a writer
      // that stopped.
      const auto context = createOpen();
      storeText(*context, kAclCache, "current");
    }
    // Named like a writer's temporary of this object: a dot, the object's file name, ".tmp-" and a
    // suffix. The later tests show the backend treats it as one.
    const std::string stale = path() + "/objects/." +
                              storage::EncryptedObjectStorage::objectName(kAclCache) +
                              ".tmp-0123456789ab";
    std::ofstream(stale) << "half written";
    // utimensat takes access time first, then modification time. Access is left as is with
    // UTIME_OMIT, and modification is set an hour back, which the tests expect to count as old.
    const struct timespec old[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 3600, 0}};
    EXPECT_EQ(::utimensat(AT_FDCWD, stale.c_str(), old, 0), 0);
    return stale;
  }

  TestDirectory directory_;
};

TEST_F(DirectorySecurityContextTest, ObjectReadsBackAsLastWrittenAfterReload) {
  {
    const auto context = createOpen();
    EXPECT_EQ(readText(*context, kAclCache), "<none>");
    storeText(*context, kAclCache, "first");
    // A longer second value shows the rewrite replaces the whole object rather than overlaying the
    // first.
    storeText(*context, kAclCache, "second, longer than the first");
    storeText(*context, io::StorageObjectIdentifier("cfg", "other"), "");
    EXPECT_EQ(readText(*context, kAclCache), "second, longer than the first");
  }
  ASSERT_TRUE(SecurityContextFactory::checkContainsDirectorySecurityContext(path()));
  const auto reloaded = SecurityContextFactory::loadDirectorySecurityContext(path());
  // A loaded context starts closed until it gets the password.
  EXPECT_FALSE(reloaded->isOpen());
  ASSERT_TRUE(reloaded->open(bytesOf(kPassword)));
  EXPECT_EQ(readText(*reloaded, kAclCache), "second, longer than the first");
  EXPECT_EQ(readText(*reloaded, io::StorageObjectIdentifier("cfg", "other")), "");
}

TEST_F(DirectorySecurityContextTest, IdentifiersAreKeptApartByTheirLengths) {
  const auto context = createOpen();
  // ("ab","c") and ("a","bc") join to the same text. Distinct results show each part's length goes
  // into the object's name.
  storeText(*context, io::StorageObjectIdentifier("ab", "c"), "ab/c");
  storeText(*context, io::StorageObjectIdentifier("a", "bc"), "a/bc");
  EXPECT_EQ(readText(*context, io::StorageObjectIdentifier("ab", "c")), "ab/c");
  EXPECT_EQ(readText(*context, io::StorageObjectIdentifier("a", "bc")), "a/bc");
}

TEST_F(DirectorySecurityContextTest, WrongPasswordDoesNotOpen) {
  { createOpen(); }
  const auto context = SecurityContextFactory::loadDirectorySecurityContext(path());
  // Differs from kPassword only in the case of its last letter.
  EXPECT_FALSE(context->open(bytesOf("inaeqtmbHahegwrIdylrhaE")));
  // An empty password also just fails to open, without throwing.
  EXPECT_FALSE(context->open(base::SecureBytes()));
  EXPECT_FALSE(context->isOpen());
  // A closed context throws IllegalStateException for reads and writes alike.
  EXPECT_THROW(readText(*context, kAclCache), exception::IllegalStateException);
  EXPECT_THROW(storeText(*context, kAclCache, "x"), exception::IllegalStateException);
  EXPECT_TRUE(context->open(bytesOf(kPassword)));
  // A wrong password later leaves the open context as it was.
  EXPECT_FALSE(context->open(bytesOf("wrong")));
  EXPECT_TRUE(context->isOpen());
  EXPECT_EQ(readText(*context, kAclCache), "<none>");
}

TEST_F(DirectorySecurityContextTest, CreatingOverAnExistingContextRaises) {
  const auto context = createOpen();
  storeText(*context, kAclCache, "kept");
  // Refused whatever the password; the reload below shows the stored object survived the attempt.
  EXPECT_THROW(SecurityContextFactory::createDirectorySecurityContext(path(), bytesOf("other"),
                                                                      core::PasswordPolicy(0)),
               exception::IllegalStateException);
  const auto reloaded = SecurityContextFactory::loadDirectorySecurityContext(path());
  ASSERT_TRUE(reloaded->open(bytesOf(kPassword)));
  EXPECT_EQ(readText(*reloaded, kAclCache), "kept");
}

TEST_F(DirectorySecurityContextTest, CreatesInAnExistingEmptyDirectoryAndRestrictsIt) {
  // Made at 0755 so the later check shows creation narrowed it to 0700.
  ASSERT_EQ(::mkdir(path().c_str(), 0755), 0);
  EXPECT_FALSE(SecurityContextFactory::checkContainsDirectorySecurityContext(path()));
  createOpen();
  EXPECT_EQ(permissionsOf(path()), 0700u);
}

// Another user's id, for directories and files that must be refused; only root can hand them
// over, so those cases are skipped elsewhere.
constexpr uid_t kOtherUser = 65534;

// Only root can hand a path to another id; elsewhere this returns false and the caller skips the
// case. lchown changes a link itself, not its target.
bool giveToOtherUser(const std::string& path) {
  return ::geteuid() == 0 && ::lchown(path.c_str(), kOtherUser, kOtherUser) == 0;
}

// Each case starts from a fresh 0755 path() and 0755 elsewhere. Only an empty directory, or one
// holding only an empty objects directory, may be taken. Every refusal must leave both untouched.
TEST_F(DirectorySecurityContextTest, CreationTakesOnlyAnEmptyDirectoryOfItsOwn) {
  struct Case {
    const char* name;
    // Prepares path(); false: the case cannot be set up here and is skipped.
    std::function<bool(const std::string&)> prepare;
    bool created;
  };
  const std::string elsewhere = directory_.file("elsewhere");
  const std::vector<Case> cases = {
      {"holds a file",
       [](const std::string& p) {
         std::ofstream(p + "/notes.txt") << "someone's notes";
         return true;
       },
       false},
      {"holds a directory",
       [](const std::string& p) { return ::mkdir((p + "/sub").c_str(), 0700) == 0; }, false},
      {"objects holds a file",
       [](const std::string& p) {
         ::mkdir((p + "/objects").c_str(), 0700);
         std::ofstream(p + "/objects/x") << "x";
         return true;
       },
       false},
      {"objects is a link",
       [&](const std::string& p) { return ::symlink(elsewhere.c_str(), (p + "/objects").c_str()) == 0; },
       false},
      {"owned by another user", [](const std::string& p) { return giveToOtherUser(p); }, false},
      {"objects owned by another user",
       [](const std::string& p) {
         ::mkdir((p + "/objects").c_str(), 0700);
         return giveToOtherUser(p + "/objects");
       },
       false},
      // What an interrupted creation leaves behind: it can simply be repeated.
      {"only an empty objects directory",
       [](const std::string& p) { return ::mkdir((p + "/objects").c_str(), 0755) == 0; }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared every round because earlier cases leave files, links or a created context behind.
    // remove_all removes a link, not its target.
    std::filesystem::remove_all(path());
    std::filesystem::remove_all(elsewhere);
    ASSERT_EQ(::mkdir(path().c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(elsewhere.c_str(), 0755), 0);
    if (!c.prepare(path())) {
      std::cout << "skipped (needs root): " << c.name << "\n";
      continue;
    }
    if (c.created) {
      createOpen();
      EXPECT_EQ(permissionsOf(path() + "/objects"), 0700u);
      continue;
    }
    // IOException for an unsuitable directory, not the IllegalStateException given for an existing
    // context.
    EXPECT_THROW(SecurityContextFactory::createDirectorySecurityContext(
                     path(), bytesOf(kPassword), core::PasswordPolicy(0)),
                 exception::IOException);
    // Nothing was changed or added.
    EXPECT_FALSE(std::filesystem::exists(path() + "/context.json"));
    // Modes still 0755 show nothing was chmodded before the refusal.
    EXPECT_EQ(permissionsOf(path()), 0755u);
    EXPECT_EQ(permissionsOf(elsewhere), 0755u);
  }
}

TEST_F(DirectorySecurityContextTest, CreationDoesNotFollowALinkedPath) {
  const std::string target = directory_.file("target");
  ASSERT_EQ(::mkdir(target.c_str(), 0755), 0);
  // path() itself is a link to target.
  ASSERT_EQ(::symlink(target.c_str(), path().c_str()), 0);
  EXPECT_THROW(SecurityContextFactory::createDirectorySecurityContext(path(), bytesOf(kPassword),
                                                                      core::PasswordPolicy(0)),
               exception::IOException);
  // target keeps its mode and stays empty, so creation neither restricted nor wrote through the
  // link.
  EXPECT_EQ(permissionsOf(target), 0755u);
  EXPECT_TRUE(std::filesystem::is_empty(target));
}

// Each case weakens one item of a valid context, and loading must raise IOException. The item is
// then restored and loading must succeed, so no case affects the next.
TEST_F(DirectorySecurityContextTest, LoadingRefusesWhatOthersCouldChange) {
  struct Case {
    const char* name;
    std::string file;  // inside the context directory; "" for the directory itself
    mode_t mode;       // 0: left as it is
    bool otherOwner;
  };
  const std::vector<Case> cases = {
      {"directory writable by the group", "", 0770, false},
      {"directory writable by others", "", 0703, false},
      {"objects writable by the group", "objects", 0730, false},
      {"description writable by the group", "context.json", 0660, false},
      {"description writable by others", "context.json", 0602, false},
      {"directory owned by another user", "", 0, true},
      {"description owned by another user", "context.json", 0, true},
  };
  { createOpen(); }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string target = c.file.empty() ? path() : path() + "/" + c.file;
    // Saved so the restore puts back exactly the mode creation gave.
    const mode_t original = permissionsOf(target);
    if (c.otherOwner) {
      if (!giveToOtherUser(target)) {
        std::cout << "skipped (needs root): " << c.name << "\n";
        continue;
      }
    } else {
      ASSERT_EQ(::chmod(target.c_str(), c.mode), 0);
    }
    EXPECT_THROW(SecurityContextFactory::loadDirectorySecurityContext(path()),
                 exception::IOException);
    // Ownership goes back to the test's own ids first; a no-op for the mode-only cases.
    ASSERT_EQ(::chown(target.c_str(), ::geteuid(), ::getegid()), 0);
    ASSERT_EQ(::chmod(target.c_str(), original), 0);
    EXPECT_NO_THROW(SecurityContextFactory::loadDirectorySecurityContext(path()));
  }
}

TEST_F(DirectorySecurityContextTest, FilesAreOwnerOnlyWhateverTheUmask) {
  // With umask 0, any file made without an explicit mode would come out group and world
  // accessible, so the checks below prove explicit modes.
  const ScopedUmask umask(0);
  const auto context = createOpen();
  storeText(*context, kAclCache, "private");
  EXPECT_EQ(permissionsOf(path()), 0700u);
  EXPECT_EQ(permissionsOf(path() + "/objects"), 0700u);
  EXPECT_EQ(permissionsOf(path() + "/context.json"), 0600u);
  EXPECT_EQ(permissionsOf(objectPath(path(), kAclCache)), 0600u);
}

TEST_F(DirectorySecurityContextTest, NothingOfThePasswordOrContentIsInTheFiles) {
  const auto context = createOpen();
  storeText(*context, kAclCache, "plain ACL text that must not show");
  // Every regular file is scanned, including context.json and the object files, for the raw
  // password and part of the stored text.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(path())) {
    if (!entry.is_regular_file()) continue;
    std::ifstream file(entry.path(), std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(file)), {});
    EXPECT_EQ(content.find(kPassword), std::string::npos) << entry.path();
    EXPECT_EQ(content.find("plain ACL text"), std::string::npos) << entry.path();
  }
}

TEST_F(DirectorySecurityContextTest, ReportsMissingAndBrokenContexts) {
  EXPECT_FALSE(SecurityContextFactory::checkContainsDirectorySecurityContext(path()));
  // An empty path is reported as holding no context rather than throwing.
  EXPECT_FALSE(SecurityContextFactory::checkContainsDirectorySecurityContext(""));
  // A missing directory gives FileNotFoundException, distinct from the IOException for an
  // unsuitable one.
  EXPECT_THROW(SecurityContextFactory::loadDirectorySecurityContext(path()),
               exception::FileNotFoundException);
  // A file where the directory should be.
  std::ofstream(path()) << "not a directory";
  EXPECT_THROW(SecurityContextFactory::createDirectorySecurityContext(path(), bytesOf(kPassword),
                                                                      core::PasswordPolicy(0)),
               exception::IOException);
  // A parent that does not exist.
  EXPECT_THROW(SecurityContextFactory::createDirectorySecurityContext(
                   directory_.file("missing/data"), bytesOf(kPassword), core::PasswordPolicy(0)),
               exception::FileNotFoundException);
  // The password policy is checked before anything is made.
  EXPECT_THROW(SecurityContextFactory::createDirectorySecurityContext(
                   directory_.file("fresh"), base::SecureBytes(), core::PasswordPolicy(0)),
               exception::IllegalArgumentException);
  // The policy refusal leaves no directory behind.
  EXPECT_FALSE(std::filesystem::exists(directory_.file("fresh")));
}

TEST_F(DirectorySecurityContextTest, DamagedDescriptionRaisesIOExceptionOnLoad) {
  { createOpen(); }
  const std::string descriptor = path() + "/context.json";
  std::ifstream in(descriptor);
  const std::string original((std::istreambuf_iterator<char>(in)), {});
  in.close();
  struct Case {
    std::string name;
    std::string text;
  };
  std::string otherVersion = original;
  // Each variant is the original text with one field changed, so only that field can explain the
  // refusal.
  otherVersion.replace(otherVersion.find("\"version\":1"), 11, "\"version\":2");
  std::string cheaper = original;
  // A lower "N" than the one written must be refused, so an edited description cannot ask for
  // cheaper parameters.
  cheaper.replace(cheaper.find("\"N\":32768"), 9, "\"N\":1024");
  const std::vector<Case> cases = {
      {"empty", ""},
      {"not JSON", "{"},
      {"not an object", "[]"},
      {"truncated", original.substr(0, original.size() / 2)},
      {"other version", otherVersion},
      {"cheaper parameters", cheaper},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // trunc replaces the whole description with the case's text each round.
    std::ofstream(descriptor, std::ios::trunc) << c.text;
    EXPECT_THROW(SecurityContextFactory::loadDirectorySecurityContext(path()),
                 exception::IOException);
  }
}

TEST_F(DirectorySecurityContextTest, StaleTemporaryFilesAreIgnoredAndRemovedWhenOld) {
  const std::string stale = storeWithStaleLeftover();
  const std::string fresh = path() + "/objects/." +
                            storage::EncryptedObjectStorage::objectName(kAclCache) +
                            ".tmp-ba9876543210";
  // fresh keeps a current modification time, unlike stale.
  std::ofstream(fresh) << "being written";

  const auto context = SecurityContextFactory::loadDirectorySecurityContext(path());
  ASSERT_TRUE(context->open(bytesOf(kPassword)));
  EXPECT_EQ(readText(*context, kAclCache), "current");
  // Removed on load because its modification time is an hour old.
  EXPECT_FALSE(std::filesystem::exists(stale));
  // It may belong to a writer in another process that is still at work.
  EXPECT_TRUE(std::filesystem::exists(fresh));
}

TEST_F(DirectorySecurityContextTest, ReadOnlyContextReadsButRemovesAndWritesNothing) {
  const std::string stale = storeWithStaleLeftover();
  struct stat objectBefore {};
  // Stat taken before, to show afterwards that the read-only context did not rewrite the object.
  ASSERT_EQ(::stat(objectPath(path(), kAclCache).c_str(), &objectBefore), 0);

  const auto context = SecurityContextFactory::loadDirectorySecurityContextReadOnly(path());
  EXPECT_FALSE(context->open(bytesOf("wrong")));
  ASSERT_TRUE(context->open(bytesOf(kPassword)));
  EXPECT_EQ(readText(*context, kAclCache), "current");
  // Writes to an existing object and to a new one both fail with IOException.
  EXPECT_THROW(storeText(*context, kAclCache, "changed"), exception::IOException);
  EXPECT_THROW(storeText(*context, io::StorageObjectIdentifier("cfg", "new"), "x"),
               exception::IOException);

  // The old leftover is still there: a read-only context removes nothing.
  EXPECT_TRUE(std::filesystem::exists(stale));
  struct stat objectAfter {};
  ASSERT_EQ(::stat(objectPath(path(), kAclCache).c_str(), &objectAfter), 0);
  // Unchanged modification time and size show the object file was not rewritten.
  EXPECT_EQ(objectAfter.st_mtim.tv_sec, objectBefore.st_mtim.tv_sec);
  EXPECT_EQ(objectAfter.st_mtim.tv_nsec, objectBefore.st_mtim.tv_nsec);
  EXPECT_EQ(objectAfter.st_size, objectBefore.st_size);
  // A missing directory gives FileNotFoundException in read-only mode too.
  EXPECT_THROW(SecurityContextFactory::loadDirectorySecurityContextReadOnly(directory_.file("no")),
               exception::FileNotFoundException);
}

TEST(VolatileSecurityContextTest, BehavesLikeADirectoryContextWithoutFiles) {
  const auto context = SecurityContextFactory::createVolatileSecurityContext(
      bytesOf(kPassword), core::PasswordPolicy(0));
  EXPECT_TRUE(context->getStorage()->isVolatile());
  // Like a loaded directory context, it starts closed and refuses reads until opened.
  EXPECT_THROW(readText(*context, kAclCache), exception::IllegalStateException);
  EXPECT_FALSE(context->open(bytesOf("wrong")));
  ASSERT_TRUE(context->open(bytesOf(kPassword)));
  EXPECT_EQ(readText(*context, kAclCache), "<none>");
  storeText(*context, kAclCache, "in memory");
  EXPECT_EQ(readText(*context, kAclCache), "in memory");
  // As for directory contexts, an empty password is refused at creation.
  EXPECT_THROW(SecurityContextFactory::createVolatileSecurityContext(base::SecureBytes(),
                                                                     core::PasswordPolicy(0)),
               exception::IllegalArgumentException);
}

}  // namespace
}  // namespace quarn::secureio
