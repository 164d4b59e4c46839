/*
 * Parses the configurator's command line into a ConfiguratorArguments and hands it to the
 * provisioning flow. Boost.Program_options binds each option and positional straight into a field
 * of the arguments. The stored values reach those fields, and the required positionals are
 * checked, only at notify. Any option error logs its text with the usage and returns 1 before
 * provisioning starts.
 */
#include "configurator/CommandLine.h"

#include <boost/program_options.hpp>
#include <sstream>
#include <string>

#include "configurator/ConfiguratorArguments.h"
#include "configurator/Provisioning.h"
#include "quarn/base/Version.h"
#include "quarn/logging/Logger.h"
#include "shared/io/CommandLineErrorText.h"
#include "shared/io/Version.h"

namespace zrb::configurator {

namespace po = boost::program_options;
using quarn::logging::Logger;

// Only the named options are printed in detail; the four positionals appear just in the fixed
// usage line.
void printConfiguratorUsage(const po::options_description& options) {
  Logger::logFormattedMessage(Logger::kInfo, "ZRB configurator version %s (using Quarn version %s)",
                              io::getVersionString().c_str(),
                              quarn::base::Version::getString().c_str());
  Logger::logMessage(Logger::kInfo,
                     "Usage: configurator [options] <setup key> <token to create> <trusted root "
                     "CAs file> <gateway working directory>");
  std::ostringstream text;
  text << options;
  Logger::logMessage(Logger::kInfo, text.str());
  Logger::logMessage(Logger::kInfo,
                     "Please note that the gateway token will be created, it should not exist "
                     "already.");
  Logger::logMessage(Logger::kInfo,
                     "Received public key of the portal and gateway storage directory will be "
                     "created in the gateway working directory.");
  Logger::logMessage(Logger::kInfo,
                     "Gateway token, trusted root CAs, proxy configuration will be stored in "
                     "configuration file as specified in the arguments list.");
}

int configuratorMain(int argc, char** argv) {
  ConfiguratorArguments arguments;

  po::options_description options("Options");
  // proxy-exception is multitoken, so it takes every following plain token, positionals included,
  // as another exception; that is why the required-option note below asks for '--'. Because it is
  // composing, repeated uses add to one list.
  options.add_options()("jrv",
                        po::value<std::string>(&arguments.jrvConfigFile)->value_name("<config>"),
                        "Use json file for JRV configuration")(
      "proxy", po::value<std::string>(&arguments.proxy)->value_name("[tls:]<hostname>:<port>"),
      "Use proxy for KVR/JRV connections")(
      "proxy-auth-user", po::value<std::string>(&arguments.proxyAuthUser)->value_name("<user>"),
      "Use username for proxy authentication")(
      "proxy-auth-password",
      po::value<std::string>(&arguments.proxyAuthPassword)->value_name("<pass>"),
      "Use password for proxy authentication")(
      "proxy-exception",
      po::value<std::vector<std::string>>(&arguments.proxyExceptions)
          ->value_name("<exception regex>")
          ->composing()
          ->multitoken(),
      "Add a proxy exception (can be repeated)");

  po::options_description positionals("Positionals");
  positionals.add_options()("setup key", po::value<std::string>(&arguments.setupKey)->required(),
                            "setup key")(
      "token file", po::value<std::string>(&arguments.tokenFile)->required(), "token file")(
      "trustedRootCAs.pem", po::value<std::string>(&arguments.trustedRootCAsFile)->required(),
      "trusted root CAs pem file")("working dir",
                                   po::value<std::string>(&arguments.workingDirectory)->required(),
                                   "working dir");

  po::options_description all("All");
  all.add(options).add(positionals);

  // Each positional takes exactly one token, in this order; a fifth plain token ends in the
  // general po::error catch.
  po::positional_options_description positions;
  positions.add("setup key", 1)
      .add("token file", 1)
      .add("trustedRootCAs.pem", 1)
      .add("working dir", 1);

  // required_option and unknown_option derive from po::error, so their catches must stay before
  // the general one to get their own messages.
  try {
    po::variables_map variables;
    po::store(po::command_line_parser(argc, argv).options(all).positional(positions).run(),
              variables);
    // Checked after store so that a run with no arguments shows the usage rather than a
    // missing-option error; store finds nothing to reject on an empty command line.
    if (argc <= 1) {
      printConfiguratorUsage(options);
      return 1;
    }
    // Throws required_option when any of the four positionals is absent, and only here are the
    // parsed values written into arguments.
    po::notify(variables);
  } catch (const po::required_option& e) {
    Logger::logFormattedMessage(Logger::kInfo, "Required option is missing (%s).",
                                zrb::io::commandLineErrorText(e).c_str());
    Logger::logMessage(Logger::kError,
                       "Please note, if you supply the setup key after a repeatable option, you "
                       "have to separate it using a '--'");
    printConfiguratorUsage(options);
    return 1;
  } catch (const po::unknown_option& e) {
    Logger::logMessage(Logger::kInfo, zrb::io::commandLineErrorText(e));
    printConfiguratorUsage(options);
    return 1;
  } catch (const po::error& e) {
    Logger::logMessage(Logger::kError, zrb::io::commandLineErrorText(e));
    printConfiguratorUsage(options);
    return 1;
  }
  // Outside the option errors' catch: the flow reports its own failures.
  return runConfigurator(arguments);
}

}  // namespace zrb::configurator
