/*
 * Parses the daemon's command line with Boost.Program_options. It takes the visible -q and -a
 * flags plus two hidden positionals, the required config path and then the optional ACL path,
 * bound to the first and second free arguments. A parse error logs a message and the usage and
 * returns 1. Otherwise the log thresholds are set from the flags, and both paths go to runStartup,
 * whose status is returned.
 */
#include "gateway/daemon/CommandLine.h"

#include <boost/program_options/errors.hpp>
#include <boost/program_options/parsers.hpp>
#include <boost/program_options/positional_options.hpp>
#include <boost/program_options/value_semantic.hpp>
#include <sstream>
#include <string>

#include "gateway/daemon/Startup.h"
#include "quarn/base/Version.h"
#include "quarn/logging/Logger.h"
#include "shared/io/CommandLineErrorText.h"
#include "shared/io/Version.h"

namespace zrb::core {

namespace po = boost::program_options;
using quarn::logging::Logger;

namespace {
constexpr const char* kConfigFile = "JSON config file";
constexpr const char* kACLFile = "ACL JSON response file";
// The logger category whose threshold -a switches between info and error.
constexpr const char* kAccessLoggingCategory = "access-logging";
}  // namespace

void addCommandLineOptions(po::options_description& visible) {
  visible.add_options()("quiet,q", "Only output errors")("access-logging,a",
                                                         "Enable access logging");
}

void printUsage(const po::options_description& visible) {
  // Info is let through here so the usage text below is printed whatever threshold was in force.
  Logger::setLogThreshold(Logger::kInfo);
  Logger::logFormattedMessage(Logger::kInfo, "ZRB version %s (using Quarn version %s)",
                              io::getVersionString().c_str(),
                              quarn::base::Version::getString().c_str());
  Logger::logMessage(Logger::kInfo,
                     "Usage: zrb-gatewayd [options] <JSON config file> [<ACL JSON response file>]");
  std::ostringstream options;
  options << visible;
  Logger::logMessage(Logger::kInfo, options.str());
  Logger::logMessage(Logger::kInfo,
                     "ACL JSON response file parameter is optional. If present, it will be "
                     "imported into the context, overwriting the old state, and used as an initial "
                     "input.");
}

bool applyLogThresholds(const po::variables_map& variables) {
  // Without -q everything from info up is logged, with it only errors; access logging stays at
  // errors only unless -a is given.
  Logger::setLogThreshold(variables.count("quiet") != 0 ? Logger::kError : Logger::kInfo);
  Logger::setLogThreshold(kAccessLoggingCategory,
                          variables.count("access-logging") != 0 ? Logger::kInfo : Logger::kError);
  return true;
}

int gatewayMain(int argc, char** argv) {
  po::options_description visible("Options");
  addCommandLineOptions(visible);
  po::options_description hidden("Positionals");
  hidden.add_options()(kConfigFile, po::value<std::string>()->required(), kConfigFile)(
      kACLFile, po::value<std::string>(), kACLFile);
  po::positional_options_description positionals;
  // Each positional takes one value: the first free argument is the config file, the second the
  // ACL file, and a third makes the parser throw a po::error.
  positionals.add(kConfigFile, 1).add(kACLFile, 1);
  po::options_description all("Options");
  all.add(visible).add(hidden);
  po::variables_map variables;

  try {
    po::store(po::command_line_parser(argc, argv).options(all).positional(positionals).run(),
              variables);
    // Checked after store, so an unknown option still reports its own error, but before notify, so
    // a bare invocation prints the usage rather than the missing-option message.
    if (argc <= 1) {
      printUsage(visible);
      return 1;
    }
    // notify is what raises required_option when no config path was given.
    po::notify(variables);
  } catch (const po::required_option& e) {
    Logger::logFormattedMessage(Logger::kInfo, "Required option is missing (%s).",
                                zrb::io::commandLineErrorText(e).c_str());
    printUsage(visible);
    return 1;
  } catch (const po::unknown_option& e) {
    Logger::logMessage(Logger::kInfo, zrb::io::commandLineErrorText(e));
    printUsage(visible);
    return 1;
  } catch (const po::error& e) {
    Logger::logMessage(Logger::kError, zrb::io::commandLineErrorText(e));
    printUsage(visible);
    return 1;
  }

  applyLogThresholds(variables);
  // An absent ACL file becomes the empty path, which the start-up skips.
  const std::string aclPath =
      variables.count(kACLFile) != 0 ? variables[kACLFile].as<std::string>() : std::string();
  return runStartup(variables[kConfigFile].as<std::string>(), aclPath);
}

}  // namespace zrb::core
