/*
 * Process entry point; all work and the exit status come from gatewayMain.
 */
#include "gateway/daemon/CommandLine.h"

int main(int argc, char** argv) { return zrb::core::gatewayMain(argc, argv); }
