// Writing a configuration back: the exact text, what is regenerated from loaded objects, what
// stays absent, the raw-record writers, and the configuration file on disk (owner-only, replaced
// as a whole).

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/json/parse.hpp>
#include <filesystem>

#include "VYTConfigTestSupport.h"
#include "quarn/exception/Exceptions.h"
#include "shared/config/CertificateJSON.h"
#include "shared/exception/IllegalArgumentException.h"
#include "vyt/config/VYTConfigurationJSON.h"

namespace vyt::config {
namespace {

using testing::ConfigMaterial;
using testing::expectSameConfiguration;
using testing::fixtureText;
using testing::patchedFixture;
using zrb::config::testing::readText;
using zrb::config::testing::TempDir;
using zrb::config::testing::writeText;

// Returns the inner object of a written document; at and as_object throw when the member is
// missing or is not an object, so a malformed document ends the test with an exception instead of
// being read past.
const boost::json::object& serverConfigurationOf(const boost::json::value& document) {
  return document.at("serverConfiguration").as_object();
}

// Boost.JSON objects keep their members in insertion order, so the returned keys show the order
// the writer emitted, which the order comparisons below rely on.
std::vector<std::string> keysOf(const boost::json::object& object) {
  std::vector<std::string> keys;
  for (const auto& member : object) keys.emplace_back(member.key());
  return keys;
}

// The comparison is byte for byte, so indentation, separators, member order and the final newline
// must all match the fixture's text.
TEST(ConfigWriterTest, PathFormIsWrittenExactlyInTheFileLayout) {
  // The fixture is laid out as the printer writes it.
  const std::string text = fixtureText("valid-path.json");
  EXPECT_EQ(toJSONString(VYTServerConfig::fromJSONText(text)), text);
}

TEST(ConfigWriterTest, WrittenConfigurationReadsBackEqual) {
  // "version-1.json" is included so that a migrated configuration is also written and read back.
  for (const char* fixture : {"valid-path.json", "valid-inline.json", "version-1.json"}) {
    SCOPED_TRACE(fixture);
    const VYTServerConfig original = VYTServerConfig::fromJSONText(fixtureText(fixture));
    const std::string written = toJSONString(original);
    const VYTServerConfig reread = VYTServerConfig::fromJSONText(written);
    expectSameConfiguration(original, reread);
    // Even the version 1 fixture comes back as version 2, since the writer always emits 2.
    EXPECT_EQ(serverConfigurationOf(boost::json::parse(written)).at("version"), 2);
    // Regenerated inline texts differ per run, but paths and numbers are stable.
    EXPECT_EQ(toJSONString(reread).size(), written.size());
  }
}

TEST(ConfigWriterTest, InlineFormIsRegeneratedInFileOrder) {
  const ConfigMaterial& m = ConfigMaterial::get();
  const VYTServerConfig config = VYTServerConfig::fromJSONText(fixtureText("valid-inline.json"));
  const std::string text = toJSONString(config);
  // The writer ends the document with a newline, as the exact texts in the raw-record tests also
  // show.
  ASSERT_EQ(text.back(), '\n');
  const boost::json::value document = boost::json::parse(text);
  // Nothing but the one wrapper member may appear at the top level.
  EXPECT_EQ(keysOf(document.as_object()), std::vector<std::string>{"serverConfiguration"});
  const boost::json::object& inner = serverConfigurationOf(document);
  // Because the fixture was loaded in inline form, no path keys appear; the KVR settings and the
  // connection limits follow the server settings inside the same object.
  EXPECT_EQ(keysOf(inner), (std::vector<std::string>{"version",
                                                     "port",
                                                     "storagePath",
                                                     "privateKeyPassword",
                                                     "privateKeyInline",
                                                     "securityContextPassword",
                                                     "trustedRootCAsInline",
                                                     "ioLogCapacityInLines",
                                                     "ioStatusPrintIntervalInSeconds",
                                                     "ioWorkerThreadsCount",
                                                     "skipRevocationChecks",
                                                     "additionalIntermediates",
                                                     "proxyUsername",
                                                     "proxyPassword",
                                                     "proxyConfiguration",
                                                     "KVRUrl",
                                                     "KVRPublicKeyInline",
                                                     "ACLExpirationIntervalInSeconds",
                                                     "KVRUpdateIntervalInSeconds",
                                                     "KVRReadWriteTimeoutInMilliseconds",
                                                     "logCapacityInLines",
                                                     "readWriteTimeoutInMilliseconds",
                                                     "connectionReadWriteTimeoutInMilliseconds",
                                                     "maximumClientConnections",
                                                     "maximumClientConnectionsPerUser",
                                                     "maximumPortalConnections",
                                                     "maximumPortalConnectionsPerSource"}));
  EXPECT_EQ(inner.at("maximumClientConnections"), 5000);
  EXPECT_EQ(inner.at("maximumPortalConnectionsPerSource"), 2);
  EXPECT_EQ(inner.at("port"), 9000);
  // Checks the kind of the value as well, so the port must be written as an integer and not as a
  // floating-point number.
  EXPECT_TRUE(inner.at("port").is_uint64() || inner.at("port").is_int64());
  // A setting of zero is written as 0 rather than left out.
  EXPECT_EQ(inner.at("ioLogCapacityInLines"), 0);
  EXPECT_EQ(inner.at("KVRPublicKeyInline"), m.portalKeyBase64.c_str());
  EXPECT_EQ(inner.at("trustedRootCAsInline"),
            boost::json::parse("[{\"certificate\": \"" + m.rootBase64 + "\"}]"));
  // Only the kept intermediate is written.
  EXPECT_EQ(
      inner.at("additionalIntermediates"),
      boost::json::parse("[{\"certificate\": \"" +
                         ConfigMaterial::get().placeholders().at("INTERMEDIATE_INLINE") + "\"}]"));
  // The proxy's members come in the order host, port, exceptions, useTLS; the port is present
  // here, unlike in the raw record below, where an absent port is skipped.
  EXPECT_EQ(keysOf(inner.at("proxyConfiguration").as_object()),
            (std::vector<std::string>{"host", "port", "exceptions", "useTLS"}));
  // The token is serialised afresh and opens with the same password.
  const auto token = zrb::io::QuarnUtil::tokenFromBase64(
      std::string(inner.at("privateKeyInline").as_string()), ConfigMaterial::kPassword);
  // The reopened token's certificate must equal the material's root, showing that regeneration
  // kept the certificate as well as the password.
  EXPECT_TRUE(token->getCertificate()->equals(*m.root));
}

// A root given as PEM text is written back in base64 form, without the BEGIN and END marker lines.
TEST(ConfigWriterTest, PEMRootsAreWrittenAsBase64WithoutMarkers) {
  const ConfigMaterial& m = ConfigMaterial::get();
  // The PEM form of the root, as a one-element array, replaces the fixture's inline roots.
  const boost::json::value pemList = boost::json::array{{{"certificate", m.rootPEM}}};
  const std::string text = patchedFixture(
      "valid-inline.json", {{"trustedRootCAsInline", boost::json::serialize(pemList).c_str()}});
  const std::string written = toJSONString(VYTServerConfig::fromJSONText(text));
  EXPECT_EQ(written.find("-----BEGIN"), std::string::npos);
  // The searched text includes the writer's " : " separator, so this check also depends on the
  // printed layout.
  EXPECT_NE(written.find("\"certificate\" : \"" + m.rootBase64 + "\""), std::string::npos);
}

TEST(ConfigWriterTest, AbsentSettingsStayAbsent) {
  // No intermediate survives, no proxy, a proxy user without password.
  const std::string text = patchedFixture(
      "valid-inline.json",
      {{"additionalIntermediates",
        ("[{\"certificate\": \"" + ConfigMaterial::get().rootBase64 + "\"}]").c_str()},
       {"proxyConfiguration", nullptr},
       {"proxyPassword", nullptr},
       {"skipRevocationChecks", nullptr},
       {"KVRUpdateIntervalInSeconds", nullptr}});
  const boost::json::value document =
      boost::json::parse(toJSONString(VYTServerConfig::fromJSONText(text)));
  const boost::json::object& inner = serverConfigurationOf(document);
  // Each removed setting must be missing from the output, and not written as null or as an empty
  // value.
  for (const char* key : {"additionalIntermediates", "proxyConfiguration", "proxyPassword",
                          "skipRevocationChecks", "KVRUpdateIntervalInSeconds"}) {
    SCOPED_TRACE(key);
    EXPECT_FALSE(inner.contains(key));
  }
  // The raw-record writer drops a username that has no password, but the loaded configuration
  // writes the username on its own.
  EXPECT_EQ(inner.at("proxyUsername"), "proxy-user");
}

// Where both the inline and the path form are set, only the inline form is written, and members
// left unset do not appear at all.
TEST(RawRecordWriterTest, WritesPresentMembersPreferringInlineForms) {
  VYTConfigurationData data;
  data.version = 7;  // always written as 2
  auto& server = data.serverConfig.emplace();
  server.port = 8443;
  server.storagePath = "d";
  server.privateKeyPassword = "pw";
  server.privateKeyInline = "INLINE";
  // Set together with privateKeyInline, so the path form is left out of the expected text.
  server.privateKeyPath = "path";
  server.securityContextPassword = "s";
  // The second entry has no certificate and is written as an empty object, with a blank line
  // between its braces.
  server.trustedRootCAsInline = zrb::config::CertificateDataList{{"C1"}, {std::nullopt}};
  // Also left out, because trustedRootCAsInline is set.
  server.trustedRootCAsPath = "roots.pem";
  server.ioWorkerThreads = 3;
  server.proxyUsername = "user";  // without its password: neither is written
  // The absent proxy port is skipped, while the empty exceptions list is still written as an empty
  // array.
  server.proxyConfiguration =
      zrb::config::ProxyConfigData{"h", std::nullopt, std::vector<std::string>{}, true};
  auto& kvr = data.kvrClientConfig.emplace();
  kvr.kvrUrl = "k";
  // There is no inline key, so this path is what gets written, as KVRPublicKeyPath.
  kvr.publicKeyPath = "kp";
  // Written as given; the writer does not add the default of 1 that the reader fills in.
  kvr.aclExpirationInterval = 5;
  data.vytServerConfig.emplace().connectionReadWriteTimeout = 7;

  // The layout uses four spaces per level, " : " between each key and its value, and a closing
  // newline.
  EXPECT_EQ(toJSONString(data),
            "{\n"
            "    \"serverConfiguration\" : {\n"
            "        \"version\" : 2,\n"
            "        \"port\" : 8443,\n"
            "        \"storagePath\" : \"d\",\n"
            "        \"privateKeyPassword\" : \"pw\",\n"
            "        \"privateKeyInline\" : \"INLINE\",\n"
            "        \"securityContextPassword\" : \"s\",\n"
            "        \"trustedRootCAsInline\" : [\n"
            "            {\n"
            "                \"certificate\" : \"C1\"\n"
            "            },\n"
            "            {\n"
            "\n"
            "            }\n"
            "        ],\n"
            "        \"ioWorkerThreadsCount\" : 3,\n"
            "        \"proxyConfiguration\" : {\n"
            "            \"host\" : \"h\",\n"
            "            \"exceptions\" : [\n"
            "\n"
            "            ],\n"
            "            \"useTLS\" : true\n"
            "        },\n"
            "        \"KVRUrl\" : \"k\",\n"
            "        \"KVRPublicKeyPath\" : \"kp\",\n"
            "        \"ACLExpirationIntervalInSeconds\" : 5,\n"
            "        \"connectionReadWriteTimeoutInMilliseconds\" : 7\n"
            "    }\n"
            "}\n");
}

// A token password without a token writes nothing of that group, and a record with no sections
// still yields the wrapper holding version 2.
TEST(RawRecordWriterTest, PasswordGroupNeedsATokenAndEmptyRecordGivesOnlyTheVersion) {
  VYTConfigurationData data;
  data.serverConfig.emplace().privateKeyPassword = "pw";
  EXPECT_EQ(toJSONString(data),
            "{\n    \"serverConfiguration\" : {\n        \"version\" : 2\n    }\n}\n");
  EXPECT_EQ(toJSONString(VYTConfigurationData{}),
            "{\n    \"serverConfiguration\" : {\n        \"version\" : 2\n    }\n}\n");
}

TEST(CertificateWriterTest, NullCertificateIsRefused) {
  const std::shared_ptr<quarn::core::ICertificate> none;
  // Form 0 converts through Boost.JSON's value_from and form 1 through the base64 encoder, and
  // both must throw the same error.
  for (int form = 0; form < 2; ++form) {
    SCOPED_TRACE(form);
    try {
      if (form == 0) {
        boost::json::value_from(none);
      } else {
        zrb::config::CertificateJSON::toBase64String(none);
      }
      // Reached only when neither form threw; an exception of any other type escapes the catch and
      // also fails the test.
      ADD_FAILURE() << "no exception";
    } catch (const zrb::exception::IllegalArgumentException& e) {
      EXPECT_STREQ(e.what(), "Invalid (smart) null pointer argument for: 'certificate'");
    }
  }
  // A non-null certificate encodes to the material's known base64 text.
  EXPECT_EQ(zrb::config::CertificateJSON::toBase64String(ConfigMaterial::get().root),
            ConfigMaterial::get().rootBase64);
}

// Members are initialised in declaration order, so dir must stay above path, which asks dir for a
// file name.
class ConfigurationFileTest : public ::testing::Test {
 protected:
  const VYTServerConfig config = VYTServerConfig::fromJSONText(fixtureText("valid-path.json"));
  TempDir dir;
  const std::string path = dir.file("zrb-server-config.json");

  // Lists the temporary directory, which shows that no temporary or backup file is left next to
  // the configuration.
  std::vector<std::string> directoryEntries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }
};

TEST_F(ConfigurationFileTest, IsOwnerOnlyWhateverTheUmaskAndTheOldFile) {
  // The old file is made readable by everyone first, so a resulting mode of 0600 shows that the
  // writer sets the mode itself rather than keeping the old file's mode.
  writeText(path, "old");
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  // A umask of 0 masks nothing, so the 0600 cannot come from the process umask either; the
  // previous umask is restored right after the save.
  const mode_t previous = ::umask(0);
  saveConfigurationFile(config, path);
  ::umask(previous);
  struct stat status {};
  ASSERT_EQ(::stat(path.c_str(), &status), 0);
  // The mask 07777 keeps the setuid, setgid and sticky bits in the comparison, so the mode must be
  // exactly read and write for the owner.
  EXPECT_EQ(status.st_mode & 07777, 0600u);
  EXPECT_EQ(readText(path), toJSONString(config));
  // Only the configuration file remains, so it was replaced without leaving anything behind.
  EXPECT_EQ(directoryEntries(), std::vector<std::string>{"zrb-server-config.json"});
}

TEST_F(ConfigurationFileTest, FailedWriteLeavesTheOldFileWhole) {
  const std::string old = "{ \"old\" : \"configuration\" }\n";
  writeText(path, old);
  // A child process whose file size limit is far below the text's length: the write fails half
  // way, as on a full disk.
  const pid_t child = ::fork();
  ASSERT_NE(child, -1);
  // Only the child lowers its file size limit, so the test process itself keeps writing without a
  // limit.
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    // SIGXFSZ is ignored, so a write past the 64-byte limit fails with an error instead of killing
    // the child, and saveConfigurationFile sees that failure.
    const rlimit limit{64, 64};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    // The exit status reports the outcome: 0 for an IOException, 2 for any other exception, and 1
    // when saving succeeded. _exit skips the cleanup the child inherited, such as static
    // destructors and atexit handlers.
    try {
      saveConfigurationFile(config, path);
    } catch (const quarn::exception::IOException&) {
      ::_exit(0);
    } catch (...) {
      ::_exit(2);
    }
    ::_exit(1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // A child killed by a signal is caught here rather than read as an exit code.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: no failure, 2: another exception";
  // The old content must still be there in full, and no partly written file may remain.
  EXPECT_EQ(readText(path), old);
  EXPECT_EQ(directoryEntries(), std::vector<std::string>{"zrb-server-config.json"});
}

TEST_F(ConfigurationFileTest, UnwritableDirectoryFailsWithoutAFile) {
  // The parent directory does not exist, so the save must fail with IOException and leave no file
  // at the target path.
  const std::string missing = dir.file("no-such-dir/zrb-server-config.json");
  EXPECT_THROW(saveConfigurationFile(config, missing), quarn::exception::IOException);
  EXPECT_FALSE(std::filesystem::exists(missing));
}

}  // namespace
}  // namespace vyt::config
