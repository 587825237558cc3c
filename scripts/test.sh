#!/usr/bin/env bash
# Sets up the machine, builds everything and runs the whole test suite:
#   1. the normal build (deliverables included) and all of its tests;
#   2. the engine libraries' tests again in an ASan+UBSan build;
#   3. the tests labelled "threads" (cross-thread queues and rings, the machine
#      processor's lifecycle) in a TSan build.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

jobs=$(nproc)
export CTEST_OUTPUT_ON_FAILURE=1

echo "== build: release with debug info =="
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$jobs"

echo "== build: address and undefined-behaviour sanitizers (engine libraries) =="
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DPELAGO_BUILD_JUCE=OFF -DPELAGO_BENCH=OFF -DPELAGO_SANITIZE=ON
cmake --build build-asan -j "$jobs"

echo "== build: thread sanitizer (engine libraries) =="
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DPELAGO_BUILD_JUCE=OFF -DPELAGO_JUCE_THREAD_TESTS=ON -DPELAGO_BENCH=OFF -DPELAGO_SANITIZE=thread
cmake --build build-tsan -j "$jobs"

echo "== tests: release =="
(cd build && ctest -j "$jobs" --timeout 900)

# The "threads" tests are few and long and leave most cores idle: they run
# beside the ASan+UBSan tests, their output kept until both are done.
echo "== tests: thread sanitizer, beside the address and undefined-behaviour sanitizers =="
(cd build-tsan && TSAN_OPTIONS=halt_on_error=1 ctest -j "$jobs" -L threads --timeout 1800) > build-tsan/ctest-threads.log 2>&1 &
tsan_tests=$!

echo "== tests: address and undefined-behaviour sanitizers =="
asan_status=0
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest -j "$jobs" --timeout 1800) || asan_status=$?

tsan_status=0
wait "$tsan_tests" || tsan_status=$?
echo "== tests: thread sanitizer =="
cat build-tsan/ctest-threads.log

test "$asan_status" -eq 0 && test "$tsan_status" -eq 0
