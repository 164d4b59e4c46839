// The configuration's passwords never reach freed memory unwiped: this program replaces the
// global allocation functions and looks into every block the C++ heap gives back while the
// configuration is read, built and dropped. A test program of its own, because the replacement
// holds for the whole process.

#include <gtest/gtest.h>

#include <string>
#include <type_traits>

#include "shared/config/FileLoader.h"
#include "shared/config/SecretText.h"
#include "support/FreedBlockScan.h"
#include "vyt/config/VYTConfigTestSupport.h"
#include "vyt/config/VYTConfigurationJSON.h"
#include "vyt/config/VYTServerConfig.h"

namespace vyt::config {
namespace {

// Looks for texts that only the passwords of the test configuration contain.
class FreedSecretScan : public zrb::testing::FreedBlockScan {
 public:
  FreedSecretScan() : FreedBlockScan({"token-password-1", "secret-Zx9q"}) {}
  int blocksWithSecrets() const { return blocksWithMarker(); }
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
