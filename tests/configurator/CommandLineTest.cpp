// The configurator's command line as a process: usage, option errors and the checks that come
// before any network exchange, with their exit codes and messages, and proof that none of them
// leaves a file behind.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "configurator/ConfiguratorTestSupport.h"

namespace zrb::configurator::testing {
namespace {

using zrb::testing::ProgramLine;

// The three notes that close every usage print, compared in order with the last three logged
// texts.
const std::vector<std::string> kUsageNotes = {
    "Please note that the gateway token will be created, it should not exist already.",
    "Received public key of the portal and gateway storage directory will be created in the "
    "gateway working directory.",
    "Gateway token, trusted root CAs, proxy configuration will be stored in configuration file "
    "as specified in the arguments list."};

// The usage as logged: version, usage line, the options text (several lines), three notes.
void expectUsageAt(const zrb::testing::ProgramResult& result, std::size_t first) {
  // first is the number of lines expected ahead of the usage, so index first holds the version
  // line and first + 1 the usage line.
  const auto lines = result.lines();
  ASSERT_GE(lines.size(), first + 2) << result.err;
  EXPECT_TRUE(lines[first].text.starts_with("ZRB configurator version 1.54.0-"))
      << lines[first].text;
  EXPECT_EQ(lines[first + 1].text,
            "Usage: configurator [options] <setup key> <token to create> <trusted root CAs "
            "file> <gateway working directory>");
  EXPECT_EQ(lines[first + 2].text, "Options:");
  // The options text is searched anywhere in stderr rather than line by line, so its wrapping and
  // spacing may change without failing the test.
  for (const char* option :
       {"--jrv <config>", "Use json file for JRV configuration", "--proxy [tls:]<hostname>:<port>",
        "--proxy-auth-user <user>", "--proxy-auth-password <pass>",
        "--proxy-exception <exception regex>", "Add a proxy exception (can be repeated)"}) {
    EXPECT_NE(result.err.find(option), std::string::npos) << option;
  }
  const std::vector<std::string> texts = result.texts();
  // Taking the last three texts ties the notes to the very end of the output: nothing may be
  // logged after the usage.
  const std::vector<std::string> tail(texts.end() - 3, texts.end());
  EXPECT_EQ(tail, kUsageNotes);
}

// Every case must exit with code 1, log its own lines, then the full usage, and leave the
// temporary directory empty.
TEST(ConfiguratorCommandLine, UsageAndOptionErrors) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<ProgramLine> before;  // the lines ahead of the usage
  };
  const std::string missing =
      "Please note, if you supply the setup key after a repeatable "
      "option, you have to separate it using a '--'";
  // In the fourth case the repeatable option takes every word after it, so all four positionals go
  // missing and the setup key is the first one reported.
  const std::vector<Case> cases = {
      {"no arguments", {}, {}},
      {"unrecognised option", {"--bogus"}, {{"INFO", "unrecognised option '--bogus'"}}},
      {"missing positional",
       {"key", "token.p12", "roots.pem"},
       {{"INFO",
         "Required option is missing (the option '--working dir' is required but "
         "missing)."},
        {"ERROR", missing}}},
      {"positionals taken as proxy exceptions",
       {"--proxy-exception", "a", "key", "token.p12", "roots.pem", "gateway"},
       {{"INFO",
         "Required option is missing (the option '--setup key' is required but "
         "missing)."},
        {"ERROR", missing}}},
      {"option without its value",
       {"key", "token.p12", "roots.pem", "gateway", "--jrv"},
       {{"ERROR", "the required argument for option '--jrv' is missing"}}},
      {"too many positionals",
       {"key", "token.p12", "roots.pem", "gateway", "more"},
       {{"ERROR", "too many positional options have been specified on the command line"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh place for each case keeps one case's files out of the next.
    const ConfiguratorPlace place;
    const auto result = place.run(c.args);
    EXPECT_EQ(result.exitCode, 1);
    const auto lines = result.lines();
    ASSERT_GE(lines.size(), c.before.size());
    EXPECT_EQ(std::vector<ProgramLine>(lines.begin(), lines.begin() + c.before.size()), c.before);
    expectUsageAt(result, c.before.size());
    // An empty directory shows that a refused command line writes nothing at all.
    EXPECT_TRUE(place.dir.entries().empty());
  }
}

// Each case gets past argument parsing but stops on a precondition. The last logged line must be
// that error, and no token, server configuration or portal key file may be left.
TEST(ConfiguratorCommandLine, ChecksBeforeAnyExchange) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string failure;  // the last line, at error level
    bool tokenExists = false;
  };
  // A real certificate, so the roots check passes in every case except the one that names t.txt.
  const std::string roots = ServiceKeys::get().tlsCertificate;
  const std::vector<Case> cases = {
      {"empty setup key", {"", "t.p12", roots, "gw"}, "Setup key cannot be empty"},
      {"existing token", {"key", "t.p12", roots, "gw"}, "Token may not already exist", true},
      {"'--' ends the repeatable option",
       {"--proxy-exception", "a", "--", "key", "t.p12", roots, "gw"},
       "Token may not already exist",
       true},
      {"missing pairing-service file",
       {"--jrv", "none.json", "key", "t.p12", roots, "gw"},
       "JRV configuration file does not exist: none.json"},
      {"proxy without port",
       {"--proxy", "proxy.test", "key", "t.p12", roots, "gw"},
       "Exception caught: Incorrect proxy configuration"},
      {"proxy port of six digits",
       {"--proxy", "proxy.test:312800", "key", "t.p12", roots, "gw"},
       "Exception caught: Incorrect proxy configuration"},
      {"proxy host with a slash",
       {"--proxy", "tls:pro/xy:3128", "key", "t.p12", roots, "gw"},
       "Exception caught: Incorrect proxy configuration"},
      {"proxy port above 65535",
       {"--proxy", "proxy.test:65536", "key", "t.p12", roots, "gw"},
       "Exception caught: Incorrect proxy configuration: port is invalid"},
      {"roots file without a certificate",
       {"key", "t.p12", "t.txt", "gw"},
       "Invalid file with the trusted root CAs: t.txt. Please make sure it is in PEM format."},
      {"working directory under a file", {"key", "t.p12", roots, "t.txt/gw"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ConfiguratorPlace place;
    // t.txt is written in every case: it is the roots file without a certificate and also the
    // plain file that blocks creating t.txt/gw.
    std::ofstream(place.path("t.txt")) << "no certificate here\n";
    // Set for the cases that must stop at the token check, including the one where '--' lets the
    // positionals parse normally; the earlier content is then compared byte for byte.
    if (c.tokenExists) std::ofstream(place.path("t.p12")) << "an earlier token\n";
    const auto result = place.run(c.args);
    EXPECT_EQ(result.exitCode, 1);
    ASSERT_FALSE(result.lines().empty()) << result.err;
    const ProgramLine last = result.lines().back();
    EXPECT_EQ(last.level, "ERROR");
    // An empty failure, used for the working directory under a file, checks only the "Exception
    // caught: " prefix because the test does not fix the rest of that text.
    if (c.failure.empty()) {
      EXPECT_TRUE(last.text.starts_with("Exception caught: ")) << last.text;
    } else {
      EXPECT_EQ(last.text, c.failure);
    }
    // Nothing was written: an existing token stays as it was, no other file appears.
    EXPECT_EQ(zrb::testing::readWhole(place.path("t.p12")),
              c.tokenExists ? "an earlier token\n" : "");
    // Neither the server configuration file nor the portal key in the working directory may exist
    // after a failed check.
    EXPECT_FALSE(place.exists("zrb-server-config.json"));
    EXPECT_FALSE(place.exists("gw/kvr.pub"));
  }
}

}  // namespace
}  // namespace zrb::configurator::testing
