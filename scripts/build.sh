#!/usr/bin/env bash
# Sets up the machine, builds every program, library, benchmark and test (optimised, with debug
# info) into build/release, then runs the gateway for real on this machine with a local
# configuration, an echo target and a client (scripts/run-local-gateway.sh).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/bootstrap.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build/release
bash scripts/run-local-gateway.sh build/release
