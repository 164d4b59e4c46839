#include "inspect/Inspector.h"

#include <exception>

#include "inspect/ConfigurationReport.h"
#include "quarn/base/Version.h"
#include "quarn/logging/Logger.h"
#include "shared/io/Version.h"

namespace zrb::inspect {

using quarn::logging::Logger;

void printVersionAndUsage() {
  Logger::logFormattedMessage(Logger::kInfo, "ZRB zrb-inspect version %s (using Quarn version %s)",
                              io::getVersionString().c_str(),
                              quarn::base::Version::getString().c_str());
  Logger::logMessage(Logger::kInfo, "Usage: zrb-inspect <JSON config file>");
}

int inspectorMain(int argc, char** argv) {
  if (argc < 2) {
    printVersionAndUsage();
    return 1;
  }
  Logger::setLogThreshold(Logger::kInfo);
  try {
    const auto config = vyt::config::VYTServerConfig::fromFile(argv[1]);
    // A storage that does not open is a failure of the run, not a report: scripts must see it.
    return dumpConfiguration(config) == ReportOutcome::kComplete ? 0 : 1;
  } catch (const std::exception& e) {
    Logger::logFormattedMessage(Logger::kError, "Exception caught: %s", e.what());
    return 1;
  }
}

}  // namespace zrb::inspect
