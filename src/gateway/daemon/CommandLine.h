#pragma once
// The command line of zrb-gatewayd: "zrb-gatewayd [options] <JSON config file> [<ACL JSON
// response file>]" with -q/--quiet and -a/--access-logging. Parses it, sets the log thresholds
// and hands the two paths to the start-up sequence.

#include <boost/program_options/options_description.hpp>
#include <boost/program_options/variables_map.hpp>

namespace zrb::core {

// The exit status: 0 after the orderly shutdown, 1 after a usage error or a failed start.
int gatewayMain(int argc, char** argv);

void addCommandLineOptions(boost::program_options::options_description& visible);
void printUsage(const boost::program_options::options_description& visible);
bool applyLogThresholds(const boost::program_options::variables_map& variables);

}  // namespace zrb::core
