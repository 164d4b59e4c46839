#!/usr/bin/env bash
# Sets up the machine, then builds and runs every test twice: an optimised build with debug info
# (GCC), and a clang build with AddressSanitizer and UndefinedBehaviorSanitizer. Stops at the
# first build whose tests fail; the last lines are ctest's summary.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/bootstrap.sh

jobs=$(nproc)

echo "=== release build (RelWithDebInfo, gcc) ==="
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build/release
ctest --test-dir build/release --output-on-failure -j "$jobs"

echo "=== sanitizer build (clang, ASan + UBSan) ==="
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" -DZRB_SANITIZE=ON
cmake --build build/asan
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build/asan --output-on-failure -j "$jobs"
