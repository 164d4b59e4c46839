/*
 * Program entry that passes the arguments straight to configuratorMain and returns its result.
 */
#include "configurator/CommandLine.h"

int main(int argc, char** argv) { return zrb::configurator::configuratorMain(argc, argv); }
