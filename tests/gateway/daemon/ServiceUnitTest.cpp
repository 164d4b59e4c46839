// zrb-gatewayd as the shipped systemd unit (contrib/systemd/zrb-gatewayd.service) runs it: the
// arguments of its ExecStart in a working directory laid out as the unit's, its open-file limit,
// and its stop signal, which must end the daemon in order with exit 0; its stop timeout must
// cover the longest orderly stop of a daemon with the default time limits.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "DaemonSite.h"
#include "gateway/retriever/ACLRetriever.h"
#include "vyt/config/VYTServerConfig.h"

namespace zrb::core::testing {
namespace {

// The [Service] settings of a unit file: comments and blank lines skipped, continued lines
// joined, a key given twice keeps its last value (what the unit's settings here mean).
std::map<std::string, std::string> serviceSettings(const std::string& path) {
  std::ifstream file(path);
  EXPECT_TRUE(file) << path;
  std::map<std::string, std::string> settings;
  std::string section;
  std::string line;
  std::string pending;
  while (std::getline(file, line)) {
    if (!line.empty() && line.back() == '\\') {
      pending += line.substr(0, line.size() - 1) + " ";
      continue;
    }
    line = pending + line;
    pending.clear();
    const auto first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#' || line[first] == ';') continue;
    if (line[first] == '[') {
      section = line.substr(first, line.find(']') - first + 1);
      continue;
    }
    const auto equals = line.find('=');
    if (section != "[Service]" || equals == std::string::npos) continue;
    settings[line.substr(first, equals - first)] = line.substr(equals + 1);
  }
  return settings;
}

std::vector<std::string> words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> found;
  for (std::string word; in >> word;) found.push_back(word);
  return found;
}

// A systemd time span of one number and one unit (or none: seconds), in seconds.
std::uint64_t seconds(const std::string& span) {
  std::size_t digits = 0;
  const std::uint64_t value = std::stoull(span, &digits);
  const std::string unit = span.substr(digits);
  const std::map<std::string, std::uint64_t> units = {
      {"", 1}, {"s", 1}, {"sec", 1}, {"m", 60}, {"min", 60}, {"h", 3600}, {"hr", 3600}};
  const auto found = units.find(unit);
  EXPECT_NE(found, units.end()) << "time span " << span;
  return found == units.end() ? 0 : value * found->second;
}

TEST(DaemonServiceUnit, TheDaemonStartedAsTheUnitStartsItStopsOnTheUnitsStopSignalWithExitZero) {
  const auto unit = serviceSettings(ZRB_SERVICE_UNIT);
  ASSERT_EQ(unit.count("ExecStart"), 1u);
  std::vector<std::string> args = words(unit.at("ExecStart"));
  ASSERT_GE(args.size(), 2u) << unit.at("ExecStart");
  // The program; the test runs the one it built in its place.
  EXPECT_TRUE(args.front().ends_with("/zrb-gatewayd")) << args.front();
  args.erase(args.begin());
  for (const std::string& arg : args) {
    // Relative paths, resolved in the working directory as the unit's are.
    EXPECT_NE(arg.front(), '/') << arg;
    EXPECT_EQ(arg.find_first_of("%$\"'"), std::string::npos) << "no specifiers or quoting: " << arg;
  }
  ASSERT_EQ(unit.count("WorkingDirectory"), 1u);
  EXPECT_EQ(args.back(), kConfigFile);

  ASSERT_EQ(unit.count("KillSignal"), 1u);
  EXPECT_EQ(unit.at("KillSignal"), "SIGUSR1");

  // The longest orderly stop: the retriever waits for a request in flight, which may itself wait
  // for one a portal trigger holds, then the last idle client's connection ends at the data-phase
  // time limit.
  const std::uint64_t longestStop =
      2 * ACLRetriever::kResponseWaitMilliseconds / 1000 +
      ::vyt::config::VYTServerConfig::kDefaultReadWriteTimeoutMilliseconds / 1000;
  ASSERT_EQ(unit.count("TimeoutStopSec"), 1u);
  EXPECT_GE(seconds(unit.at("TimeoutStopSec")), longestStop);

  // The unit's open-file limit, which the daemon inherits as it would from systemd; where this
  // machine's hard limit is lower and cannot be raised, that hard limit stands in for it.
  ASSERT_EQ(unit.count("LimitNOFILE"), 1u);
  rlim_t files = std::stoull(unit.at("LimitNOFILE"));
  rlimit limit{files, files};
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    ASSERT_LT(limit.rlim_max, files);
    files = limit.rlim_max;
    limit.rlim_cur = files;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    RecordProperty("open_file_limit", std::to_string(files));
  }

  DaemonSite site;
  site.writeConfig();
  DaemonProcess daemon(args, site.path());
  ASSERT_TRUE(daemon.waitUntilRunning());
  EXPECT_EQ(daemon.count("Open-file limit: " + std::to_string(files)), 1u)
      << ::testing::PrintToString(daemon.texts());
  daemon.signal(SIGUSR1);
  EXPECT_EQ(daemon.waitForExit(), 0) << ::testing::PrintToString(daemon.lines());
  EXPECT_EQ(daemon.count("Shutting down"), 1u);
}

}  // namespace
}  // namespace zrb::core::testing
