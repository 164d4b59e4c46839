#pragma once
// The zrb-inspect program: loads a gateway's configuration file exactly as the daemon does and
// reports it with the cached ACL. Runs once on the main thread.

namespace zrb::inspect {

// The exit code: 0 after a complete report, 1 without a configuration file argument, when the
// configuration or the cached ACL cannot be read, or when the storage password does not open
// the storage.
int inspectorMain(int argc, char** argv);

void printVersionAndUsage();

}  // namespace zrb::inspect
