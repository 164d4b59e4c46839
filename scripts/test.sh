#!/usr/bin/env bash
# Sets up the machine, then builds and runs every test:
#   1. an optimised build with debug info (GCC): all tests, then the network tests again with
#      small socket buffers;
#   2. a clang build with ThreadSanitizer: the networking, logging and core tests (the ones
#      with concurrent cases);
#   3. a clang build with AddressSanitizer and UndefinedBehaviorSanitizer: all tests, plus each
#      fuzz target for a bounded time.
# Stops at the first build whose tests fail; the last lines are ctest's summary.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/bootstrap.sh --test

jobs=$(nproc)
clang=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug
       -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g")

echo "=== release build (RelWithDebInfo, gcc) ==="
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZRB_WERROR=ON
cmake --build build/release
ctest --test-dir build/release --output-on-failure -j "$jobs"

# The network, TLS, HTTP and gateway tests once more with every TCP socket's buffers held small
# (tests/support/SmallSocketBuffers.cpp, preloaded into the tests and the programs they start):
# a test or a product path that works only because the kernel took a whole write at once fails
# here. Tests that cannot pass this way yet, each with its reason:
small_buffer_pending=()
# Tests of what the preload itself replaces, which it cannot show:
small_buffer_replaced=(
  # It sets every socket's buffer sizes; these tests check the sizes a connection asks for.
  'TcpStreamTest\.ConnectedStreamsCarryTheBufferSizesAsked'
  'TargetConnectionTest\.ASlotSetsItsSocketsBufferSizes'
)
small_buffer_programs='^(quarn_io_net|quarn_io_yamux|quarn_secureio_tls|quarn_secureio_http|gateway.*)_tests$'
echo "=== release network tests with small socket buffers ==="
small_buffer_left_out=("${small_buffer_pending[@]}" "${small_buffer_replaced[@]}")
small_buffer_skip=(-E "$(IFS='|'; echo "^(${small_buffer_left_out[*]})\$")")
LD_PRELOAD="$root/build/release/zrb_small_socket_buffers.so" \
  ctest --test-dir build/release --output-on-failure -j "$jobs" -L "$small_buffer_programs" \
    "${small_buffer_skip[@]}"

# Test programs (tests/<dir>) that run under ThreadSanitizer.
tsan_dirs=(quarn/io/net quarn/io/yamux quarn/secureio/tls quarn/secureio/http quarn/io/proto
           quarn/logging quarn/core shared/io gateway/relay gateway/extension gateway/admission
           gateway/portal gateway/retriever gateway/endpoint gateway/daemon configurator)
tsan_targets=()
for dir in "${tsan_dirs[@]}"; do
  if ls "tests/$dir"/*.cpp >/dev/null 2>&1; then tsan_targets+=("${dir//\//_}_tests"); fi
done
if [ ${#tsan_targets[@]} -gt 0 ]; then
  echo "=== ThreadSanitizer build (clang): networking, logging and core tests ==="
  cmake -S . -B build/tsan -G Ninja "${clang[@]}" -DZRB_TSAN=ON -DZRB_BENCH=OFF -DZRB_WERROR=ON
  cmake --build build/tsan --target "${tsan_targets[@]}"
  label=$(IFS='|'; echo "^(${tsan_targets[*]})\$")
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
    ctest --test-dir build/tsan --output-on-failure -j "$jobs" -L "$label"
fi

echo "=== sanitizer build (clang, ASan + UBSan, fuzz targets) ==="
cmake -S . -B build/asan -G Ninja "${clang[@]}" -DZRB_SANITIZE=ON -DZRB_FUZZ=ON -DZRB_WERROR=ON
cmake --build build/asan
# Tests that run a process out of descriptors on purpose: the sanitizer runtime's own checks need
# descriptors too (its memory probe makes a pipe), so with none left it reports a valid object as
# one with an invalid vptr. The release and ThreadSanitizer runs cover them.
sanitizer_skip=(
  'SocketCreationFailureTest\..*'
  'UnfinishedConnectionsTest\.OutOfDescriptorsTheServerWaitsWithoutSpinningAndAcceptsAgain'
  'HTTPClientSocketCreationFailureTest\..*'
  'TargetConnectionTest\.AnAttemptThatEndsAtOnceIsReportedOnceAfterStartHasReturned'
  'TargetConnectionTest\.AnExtensionWhoseTargetSocketCannotBeMadeEndsWithTheErrorAndTheNextIsServed'
  'DaemonDescriptorLimit\..*'
  'DaemonUnfinishedHandshakes\.IdleConnectionsBeyondTheOpenFileLimitLeaveAListedClientServed'
)
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build/asan --output-on-failure -j "$jobs" \
    -E "$(IFS='|'; echo "^(${sanitizer_skip[*]})\$")"
