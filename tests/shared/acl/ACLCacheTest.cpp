// The ACL caches in a security context's object storage: save, load, import, and the log lines of
// the non-raising wrappers. Run over a volatile context, over a directory context, and over a
// context whose object storage fails on purpose.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "ACLTestSupport.h"
#include "quarn/exception/Exceptions.h"
#include "quarn/io/ReaderFactory.h"
#include "quarn/logging/Logger.h"
#include "quarn/secureio/SecurityContextFactory.h"
#include "shared/acl/ACLCache.h"
#include "shared/acl/ACLWithPartialUpdatesCache.h"
#include "shared/exception/JSONParsingException.h"
#include "shared/exception/UnsupportedVersionException.h"
#include "shared/io/LogCapture.h"
#include "shared/io/acl/ACLJSON.h"
#include "shared/io/acl/ACLJSONResponse.h"
#include "shared/io/acl/ACLWithPartialUpdatesJSON.h"

namespace zrb::acl {
namespace {

using quarn::base::SecureBytes;
using quarn::base::TimeStamp;
using quarn::core::ISecurityContext;
using quarn::secureio::SecurityContextFactory;
using testing::company;
using testing::rule;
using testing::userKey;
using zrb::testing::LogCapture;

// Level that the non-raising wrappers use for their failure lines; loggedOnce compares against it.
constexpr int kError = quarn::logging::Logger::kError;
// Every context in this file is created and opened with this one password, so a directory context
// reloaded by restarted() opens with it too.
const std::string kPassword = "inaeqtmbHahegwrIdylrhae";

// Copies the characters byte for byte; used both for passwords and for the content handed to
// memory readers.
SecureBytes bytesOf(const std::string& text) { return SecureBytes(text.begin(), text.end()); }

// Two companies. userKey(1) is granted "all" (host "*", port 0) as well as "web", which lets the
// load test check any host and port through that user. Without a stamp the one-argument
// constructor is used, so getTimestamp() stays empty rather than holding a default stamp.
std::shared_ptr<ACL> sampleACL(std::optional<TimeStamp> timestamp) {
  ACLAccessMap map{
      {"acme", company({{"web", rule("app.example.com", {443})}, {"all", rule("*", {0})}},
                       {{userKey(0), {"web"}}, {userKey(1), {"all", "web"}}})},
      {"beta", company({{"db", rule("10.0.0.0/8", {5432})}}, {{userKey(2), {"db"}}})}};
  return timestamp ? std::make_shared<ACL>(map, *timestamp) : std::make_shared<ACL>(map);
}

// The raw bytes of an object as text; "<none>" when there is no such object.
std::string objectText(ISecurityContext& context, const quarn::io::StorageObjectIdentifier& id) {
  const auto reader = context.getStorage()->getObjectStorage()->open(id);
  if (!reader) return "<none>";
  const SecureBytes bytes = reader->readAll();
  return std::string(bytes.begin(), bytes.end());
}

// Writes text straight into object storage without the cache functions, so tests can plant objects
// the save functions would never write, such as a version 2 document or truncated JSON.
void storeObject(ISecurityContext& context, const quarn::io::StorageObjectIdentifier& id,
                 const std::string& text) {
  context.getStorage()->getObjectStorage()->store(
      id, quarn::io::ReaderFactory::createMemoryReader(bytesOf(text)));
}

// A fresh temporary directory for each fixture, removed with its contents when the fixture ends;
// it holds the directory context's "data" path and the files that are imported.
class ScratchDirectory {
 public:
  ScratchDirectory() {
    // mkdtemp overwrites the trailing XXXXXX in place, so pattern must be writable and afterwards
    // names the created directory.
    std::string pattern = ::testing::TempDir() + "acl-cache-XXXXXX";
    // Only a non-fatal failure is recorded; path_ then keeps the unreplaced pattern and later file
    // operations fail on their own.
    if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    path_ = pattern;
  }
  ~ScratchDirectory() {
    // The error_code overload keeps the destructor from throwing when removal fails.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  void write(const std::string& name, const std::string& content) const {
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before the next line reads it. Empty content still creates an empty file, which the
    // "empty file" case relies on.
    std::ofstream(file(name), std::ios::binary) << content;
  }

 private:
  std::string path_;
};

// ---- Over real contexts, volatile and on disk.

enum class ContextKind { kVolatile, kDirectory };

// Each TEST_P below runs once over a volatile context and once over a directory context.
class ACLCacheTest : public ::testing::TestWithParam<ContextKind> {
 protected:
  // dir is a member built before SetUp runs, so dir.file("data") is a path inside an existing
  // directory. The ASSERT stops the test when the password does not open the context.
  void SetUp() override {
    if (GetParam() == ContextKind::kVolatile) {
      context = SecurityContextFactory::createVolatileSecurityContext(
          bytesOf(kPassword), quarn::core::PasswordPolicy(0));
    } else {
      context = SecurityContextFactory::createDirectorySecurityContext(
          dir.file("data"), bytesOf(kPassword), quarn::core::PasswordPolicy(0));
    }
    ASSERT_TRUE(context->open(bytesOf(kPassword)));
  }

  // The context as the next start of the program sees it (the same one when it is volatile).
  std::shared_ptr<ISecurityContext> restarted() {
    if (GetParam() == ContextKind::kVolatile) return context;
    // A second context over the same directory sees only what was written to disk, not what the
    // first one holds in memory. EXPECT is used because ASSERT cannot appear in a function that
    // returns a value.
    auto reloaded = SecurityContextFactory::loadDirectorySecurityContext(dir.file("data"));
    EXPECT_TRUE(reloaded->open(bytesOf(kPassword)));
    return reloaded;
  }

  // Declared before context, so it is destroyed after it: the directory is removed only once the
  // context that uses it is gone.
  ScratchDirectory dir;
  std::shared_ptr<ISecurityContext> context;
};

// The lambda gives each instance a readable suffix, e.g.
// FirstStartHasNoACLAndLogsNothing/Directory.
INSTANTIATE_TEST_SUITE_P(Contexts, ACLCacheTest,
                         ::testing::Values(ContextKind::kVolatile, ContextKind::kDirectory),
                         [](const auto& info) {
                           return info.param == ContextKind::kVolatile ? "Volatile" : "Directory";
                         });

// With nothing stored, the raising and non-raising loads of both caches return null. An absent
// object is not a failure, so nothing is logged.
TEST_P(ACLCacheTest, FirstStartHasNoACLAndLogsNothing) {
  LogCapture log;
  EXPECT_EQ(loadCachedACL(context), nullptr);
  EXPECT_EQ(tryLoadCachedACL(context), nullptr);
  EXPECT_EQ(loadCachedACLWithPartialUpdates(context), nullptr);
  EXPECT_EQ(tryLoadCachedACLWithPartialUpdates(context), nullptr);
  EXPECT_TRUE(log.take().empty());
}

TEST_P(ACLCacheTest, SavedACLLoadsBackAfterARestart) {
  // Two passes, so the stored form is checked to carry a present stamp and an absent one back
  // unchanged.
  for (const std::optional<TimeStamp> stamp :
       {std::optional<TimeStamp>(TimeStamp::fromMilliseconds(1765694434123)),
        std::optional<TimeStamp>()}) {
    SCOPED_TRACE(stamp ? "with time stamp" : "without time stamp");
    const std::shared_ptr<ACL> saved = sampleACL(stamp);
    EXPECT_TRUE(trySaveCachedACL(context, saved));
    // Exactly the compact stored form.
    EXPECT_EQ(objectText(*context, aclCacheIdentifier), io::aclToText(saved));

    // In the directory pass this reads from a newly loaded context. The check through userKey(1)
    // shows that working rules came back, not only equal text: "*" with port 0 admits
    // "anything.example" on port 7.
    const std::shared_ptr<ACL> loaded = tryLoadCachedACL(restarted());
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(io::aclToText(loaded), io::aclToText(saved));
    EXPECT_EQ(loaded->getTimestamp(), stamp);
    EXPECT_TRUE(loaded->getUserACL(userKey(1))->isAccessAllowed("anything.example", 7));
  }
}

// An import stores the file's bytes as they are. The object is the indented response text, not
// re-serialized, and loading still parses it into the same ACL.
TEST_P(ACLCacheTest, ImportStoresTheFileUnchanged) {
  io::ACLJSONResponse response;
  response.setACL(sampleACL(std::nullopt));
  // The portal's indented text, not the compact stored form.
  const std::string text = response.toText();
  dir.write("acl.json", text);
  importACLResponseFile(context, dir.file("acl.json"));
  EXPECT_EQ(objectText(*context, aclCacheIdentifier), text);

  const std::shared_ptr<ACL> loaded = loadCachedACL(restarted());
  ASSERT_NE(loaded, nullptr);
  EXPECT_FALSE(loaded->getTimestamp().has_value());
  EXPECT_EQ(io::aclToText(loaded), io::aclToText(sampleACL(std::nullopt)));

  // The stored form is accepted as well, through any reader.
  const std::string stored = io::aclToText(sampleACL(TimeStamp::fromMilliseconds(5)));
  // importACLResponse takes any reader. Here the compact stored form, with a stamp of 5 ms, is
  // accepted, and the stamp is read back from it.
  importACLResponse(context, quarn::io::ReaderFactory::createMemoryReader(bytesOf(stored)));
  EXPECT_EQ(objectText(*context, aclCacheIdentifier), stored);
  EXPECT_EQ(loadCachedACL(context)->getTimestamp(), TimeStamp::fromMilliseconds(5));
}

// Each bad file must raise and leave the object saved before it byte for byte, and for the
// directory kind also on disk. The cases are: a syntax error, a document without "acl", version 2,
// port 70000 (above 65535), and an empty file.
TEST_P(ACLCacheTest, RefusedImportKeepsThePreviousObject) {
  ASSERT_TRUE(trySaveCachedACL(context, sampleACL(TimeStamp::fromMilliseconds(7))));
  const std::string before = objectText(*context, aclCacheIdentifier);
  struct Case {
    std::string name;
    std::string content;
  };
  const Case cases[] = {
      {"syntax error", R"({"acl": {"version": 1,)"},
      {"wrong document", R"({"somethingElse": {}})"},
      {"stored form of version 2", R"({"acl": {"version": 2, "acls": {}}})"},
      {"bad port", R"({"acl": {"version": 1, "acls": {"c": {"rules": {"r": {"host": "h",
                     "port": [70000]}}, "access": {}}}}})"},
      {"empty file", ""},
  };
  LogCapture log;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dir.write("bad.json", c.content);
    EXPECT_ANY_THROW(importACLResponseFile(context, dir.file("bad.json")));
    // restarted() reloads from disk each time in the directory pass, so a refused import that
    // still wrote the object would show up here.
    EXPECT_EQ(objectText(*restarted(), aclCacheIdentifier), before);
  }
  // A missing file raises the specific FileNotFoundException, and the object stays as it was.
  EXPECT_THROW(importACLResponseFile(context, dir.file("missing.json")),
               quarn::exception::FileNotFoundException);
  EXPECT_EQ(objectText(*context, aclCacheIdentifier), before);
}

// A save after an import replaces the imported indented text with the compact stored form of the
// new ACL.
TEST_P(ACLCacheTest, ImportThenSaveOverwritesTheFileBytes) {
  io::ACLJSONResponse response;
  response.setACL(sampleACL(std::nullopt));
  importACLResponse(context,
                    quarn::io::ReaderFactory::createMemoryReader(bytesOf(response.toText())));
  const std::shared_ptr<ACL> fromPortal = sampleACL(TimeStamp::fromMilliseconds(9));
  saveCachedACL(context, fromPortal);
  EXPECT_EQ(objectText(*restarted(), aclCacheIdentifier), io::aclToText(fromPortal));
}

// A stored object of version 2 makes the non-raising load log one error and return null. The
// raising load throws UnsupportedVersionException, and the object is left as it was.
TEST_P(ACLCacheTest, StoredFormOfAnotherVersionIsReportedAndNotUsed) {
  storeObject(*context, aclCacheIdentifier, R"({"acl":{"version":2,"acls":{}}})");
  LogCapture log;
  EXPECT_EQ(tryLoadCachedACL(context), nullptr);
  // The load wrapper reports this exception kind under "Unexpected exception", as the wrapper
  // table below also shows.
  EXPECT_TRUE(log.loggedOnce(kError,
                             "Unexpected exception is thrown while trying to load ACL: Wrong "
                             "object version: 2, expected is: 1"));
  EXPECT_THROW(loadCachedACL(context), exception::UnsupportedVersionException);
  // Nothing was touched.
  EXPECT_EQ(objectText(*context, aclCacheIdentifier), R"({"acl":{"version":2,"acls":{}}})");
}

// The object is cut off after "{\"acl\": ", so parsing fails.
TEST_P(ACLCacheTest, DamagedObjectIsReportedAsJSONParsingFailure) {
  storeObject(*context, aclCacheIdentifier, "{\"acl\": ");
  LogCapture log;
  EXPECT_EQ(tryLoadCachedACL(context), nullptr);
  const auto lines = log.take();
  // The reader's own line, then the wrapper's.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].level, kError);
  // Only the prefix is checked, since the parser's own message follows it.
  EXPECT_NE(lines[1].text.find("JSONParsingException is thrown while trying to load ACL: error "
                               "validating acl or aclResponse json: "),
            std::string::npos)
      << lines[1].text;
}

TEST_P(ACLCacheTest, PartialUpdatesHaveAnObjectOfTheirOwn) {
  // userKey(3) exists only in this update, so finding it after the reload shows that the update
  // survived.
  ACLAccessMap update{{"acme", company({{"r", rule("new.example", {80})}}, {{userKey(3), {"r"}}})}};
  // A base ACL stamped at 100 ms, then an update stamped at 150 ms applied to it.
  // applyPartialUpdate returns a pointer, whose target is copied into a new shared object.
  auto saved = std::make_shared<ACLWithPartialUpdates>(
      ACLAccessMap(sampleACL(std::nullopt)->getAccessMap()), PartialACLUpdates{},
      TimeStamp::fromMilliseconds(100));
  saved = std::make_shared<ACLWithPartialUpdates>(*saved->applyPartialUpdate(
      PartialACLUpdate(std::move(update), TimeStamp::fromMilliseconds(150))));
  EXPECT_TRUE(trySaveCachedACLWithPartialUpdates(context, saved));
  EXPECT_EQ(objectText(*context, aclWithPartialUpdatesCacheIdentifier),
            io::partialAclToText(saved));
  // Saving with partial updates uses its own identifier and leaves the plain ACL object absent.
  EXPECT_EQ(objectText(*context, aclCacheIdentifier), "<none>");

  const auto loaded = tryLoadCachedACLWithPartialUpdates(restarted());
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(io::partialAclToText(loaded), io::partialAclToText(saved));
  EXPECT_TRUE(loaded->getUserACL(userKey(3))->isAccessAllowed("new.example", 80));

  // The plain ACL cache is a separate object.
  ASSERT_TRUE(trySaveCachedACL(context, sampleACL(std::nullopt)));
  // Saving the plain ACL afterwards leaves the partial-updates object unchanged.
  EXPECT_EQ(objectText(*context, aclWithPartialUpdatesCacheIdentifier),
            io::partialAclToText(saved));
}

// A context that is created or loaded but never opened. In the directory pass, SetUp has already
// created "data", so the load finds it. Both failures are logged under the "Unexpected" wording,
// and only the prefix is checked because the rest is the context's own message.
TEST_P(ACLCacheTest, ClosedContextIsAnUnexpectedFailure) {
  const auto closed = GetParam() == ContextKind::kVolatile
                          ? SecurityContextFactory::createVolatileSecurityContext(
                                bytesOf(kPassword), quarn::core::PasswordPolicy(0))
                          : SecurityContextFactory::loadDirectorySecurityContext(dir.file("data"));
  LogCapture log;
  EXPECT_FALSE(trySaveCachedACL(closed, sampleACL(std::nullopt)));
  // take() empties the capture, so the second call sees only the load's line.
  auto lines = log.take();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].text.find("Unexpected exception trying to save ACL: "), std::string::npos)
      << lines[0].text;
  EXPECT_EQ(tryLoadCachedACL(closed), nullptr);
  lines = log.take();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].text.find("Unexpected exception is thrown while trying to load ACL: "),
            std::string::npos)
      << lines[0].text;
}

// ---- The wrappers' log lines, one per kind of failure.

// Forwards to a real volatile context, except that its object storage raises what the test asks.
class FailingContext : public ISecurityContext {
 public:
  using Failure = std::function<void()>;

  // Open, settings, tokens, certificates and context settings go to a real volatile context; only
  // the storage is replaced.
  explicit FailingContext(Failure failure)
      : inner(SecurityContextFactory::createVolatileSecurityContext(
            bytesOf(kPassword), quarn::core::PasswordPolicy(0))),
        storage(std::make_shared<Storage>(std::move(failure))) {}

  bool open(const SecureBytes& password) override { return inner->open(password); }
  bool isOpen() const override { return inner->isOpen(); }
  std::shared_ptr<quarn::core::IStorage> getStorage() const override { return storage; }
  std::shared_ptr<quarn::core::ISettingsStore> getSettingsStore() const override {
    return inner->getSettingsStore();
  }
  std::shared_ptr<quarn::core::ITokenStore> getTokenStore() const override {
    return inner->getTokenStore();
  }
  std::shared_ptr<quarn::core::ICertificateStore> getCertificateStore() const override {
    return inner->getCertificateStore();
  }
  quarn::secureio::SecurityContextSettings& getContextSettings() const override {
    return inner->getContextSettings();
  }

 private:
  // Both operations call the failure first. When it does not throw, as in the flag-setting case
  // below, store does nothing and open reports no object.
  class ObjectStorage : public quarn::core::IObjectStorage {
   public:
    explicit ObjectStorage(Failure failure) : failure(std::move(failure)) {}
    void store(const quarn::io::StorageObjectIdentifier&,
               const std::shared_ptr<quarn::io::IReader>&) override {
      failure();
    }
    std::shared_ptr<quarn::io::IReader> open(const quarn::io::StorageObjectIdentifier&) override {
      failure();
      return nullptr;
    }

   private:
    Failure failure;
  };
  class Storage : public quarn::core::IStorage {
   public:
    explicit Storage(Failure failure)
        : objects(std::make_shared<ObjectStorage>(std::move(failure))) {}
    std::shared_ptr<quarn::core::IObjectStorage> getObjectStorage() const override {
      return objects;
    }
    bool isVolatile() const override { return true; }

   private:
    std::shared_ptr<ObjectStorage> objects;
  };

  std::shared_ptr<ISecurityContext> inner;
  std::shared_ptr<Storage> storage;
};

// One kind of failure, with the line each wrapper must log for it. The %s is filled with the
// cache's name.
struct WrapperCase {
  std::string name;
  FailingContext::Failure failure;  // empty: use a null context
  std::string saveLine;
  std::string loadLine;
};

// The table shows which exception kinds each wrapper names. FileNotFoundException is reported as
// IOException. UnsupportedVersionException is named on save but "Unexpected" on load, and
// JSONParsingException is the reverse. The program's IllegalArgumentException is named, while the
// framework's one of the same name is "Unexpected". Every case runs all four wrappers, and each
// must log its line exactly once.
TEST(ACLCacheWrapperTest, EachFailureHasItsLine) {
  const WrapperCase cases[] = {
      {"null context", nullptr,
       "IllegalArgumentException is thrown while trying to save %s: context is null",
       "IllegalArgumentException is thrown while trying to load %s: context is null"},
      {"program's illegal argument",
       [] { throw exception::IllegalArgumentException("bad argument"); },
       "IllegalArgumentException is thrown while trying to save %s: bad argument",
       "IllegalArgumentException is thrown while trying to load %s: bad argument"},
      {"storage I/O failure", [] { throw quarn::exception::IOException("disk on fire"); },
       "IOException is thrown while trying to save %s: disk on fire",
       "IOException is thrown while trying to load %s: disk on fire"},
      {"missing file is an I/O failure",
       [] { throw quarn::exception::FileNotFoundException("gone"); },
       "IOException is thrown while trying to save %s: gone",
       "IOException is thrown while trying to load %s: gone"},
      {"unsupported version", [] { throw exception::UnsupportedVersionException(4, "too new"); },
       "UnsupportedVersionException is thrown while trying to save %s: too new",
       "Unexpected exception is thrown while trying to load %s: too new"},
      {"JSON parsing failure", [] { throw exception::JSONParsingException("not JSON"); },
       "Unexpected exception trying to save %s: not JSON",
       "JSONParsingException is thrown while trying to load %s: not JSON"},
      {"framework's illegal argument",
       [] { throw quarn::exception::IllegalArgumentException("framework says no"); },
       "Unexpected exception trying to save %s: framework says no",
       "Unexpected exception is thrown while trying to load %s: framework says no"},
      {"anything else", [] { throw std::runtime_error("odd"); },
       "Unexpected exception trying to save %s: odd",
       "Unexpected exception is thrown while trying to load %s: odd"},
  };
  // pattern is taken by value, so the table is not changed. For example, "…save %s: odd" with
  // "ACL" gives "…save ACL: odd".
  const auto lineFor = [](std::string pattern, const std::string& objectName) {
    return pattern.replace(pattern.find("%s"), 2, objectName);
  };
  for (const WrapperCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::shared_ptr<ISecurityContext> context;
    // A case with no failure leaves context null, which produces the "context is null" lines.
    if (c.failure) context = std::make_shared<FailingContext>(c.failure);
    LogCapture log;
    EXPECT_FALSE(trySaveCachedACL(context, sampleACL(std::nullopt)));
    EXPECT_TRUE(log.loggedOnce(kError, lineFor(c.saveLine, "ACL")));
    EXPECT_EQ(tryLoadCachedACL(context), nullptr);
    EXPECT_TRUE(log.loggedOnce(kError, lineFor(c.loadLine, "ACL")));

    // A default object is enough: it only has to be non-null, so that the failure comes from the
    // context or its storage.
    const auto partial = std::make_shared<ACLWithPartialUpdates>();
    EXPECT_FALSE(trySaveCachedACLWithPartialUpdates(context, partial));
    EXPECT_TRUE(log.loggedOnce(kError, lineFor(c.saveLine, "ACLWithPartialUpdates")));
    EXPECT_EQ(tryLoadCachedACLWithPartialUpdates(context), nullptr);
    EXPECT_TRUE(log.loggedOnce(kError, lineFor(c.loadLine, "ACLWithPartialUpdates")));
  }
}

// The flag stays false only if the null check comes before any call into object storage. The
// message names the kind of object.
TEST(ACLCacheWrapperTest, NullObjectsAreRefusedBeforeTheStorage) {
  bool touched = false;
  const auto context = std::make_shared<FailingContext>([&] { touched = true; });
  LogCapture log;
  EXPECT_FALSE(trySaveCachedACL(context, nullptr));
  EXPECT_TRUE(log.loggedOnce(
      kError, "IllegalArgumentException is thrown while trying to save ACL: ACL object is null"));
  EXPECT_FALSE(trySaveCachedACLWithPartialUpdates(context, nullptr));
  EXPECT_TRUE(log.loggedOnce(kError,
                             "IllegalArgumentException is thrown while trying to save "
                             "ACLWithPartialUpdates: ACLWithPartialUpdates object is null"));
  EXPECT_FALSE(touched);
}

// Each raising operation throws IllegalArgumentException with "context is null". For the file
// import, the path does not exist, so this also shows that the context is checked before the file
// is opened.
TEST(ACLCacheWrapperTest, RaisingOperationsRefuseANullContext) {
  const std::shared_ptr<ISecurityContext> none;
  const auto acl = sampleACL(std::nullopt);
  const std::vector<std::function<void()>> operations = {
      [&] { saveCachedACL(none, acl); },
      [&] { loadCachedACL(none); },
      [&] { importACLResponse(none, quarn::io::ReaderFactory::createMemoryReader(bytesOf("{}"))); },
      [&] { importACLResponseFile(none, "/nonexistent/acl.json"); },
      [&] { saveCachedACLWithPartialUpdates(none, std::make_shared<ACLWithPartialUpdates>()); },
      [&] { loadCachedACLWithPartialUpdates(none); },
  };
  for (std::size_t i = 0; i < operations.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(testing::illegalArgumentText(operations[i]), "context is null");
  }
}

// Objects are found by these exact category and name strings; if they change, objects stored under
// the old ones are no longer found.
TEST(ACLCacheWrapperTest, IdentifiersAreFixed) {
  EXPECT_EQ(aclCacheIdentifier.getCategory(), "cfg");
  EXPECT_EQ(aclCacheIdentifier.getName(), "quarn_gw_acl_cache");
  EXPECT_EQ(aclWithPartialUpdatesCacheIdentifier.getCategory(), "cfg");
  EXPECT_EQ(aclWithPartialUpdatesCacheIdentifier.getName(),
            "quarn_gw_acl_with_partial_updates_cache");
}

}  // namespace
}  // namespace zrb::acl
