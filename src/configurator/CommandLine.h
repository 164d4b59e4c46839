#pragma once
// The configurator's command line: options and positional arguments, option errors with the
// usage text, then the provisioning flow. Main thread.

namespace boost::program_options {
class options_description;
}  // namespace boost::program_options

namespace zrb::configurator {

// 0 after the configuration file was written, 1 otherwise.
int configuratorMain(int argc, char** argv);

// The version line, the usage line, the options text and three notes.
void printConfiguratorUsage(const boost::program_options::options_description& options);

}  // namespace zrb::configurator
