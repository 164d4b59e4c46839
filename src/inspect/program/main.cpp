/*
 * Entry point that passes the command-line arguments to the inspector and returns its exit status.
 */
#include "inspect/Inspector.h"

int main(int argc, char** argv) { return zrb::inspect::inspectorMain(argc, argv); }
