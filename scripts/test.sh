#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test twice: once in a
# normal build with warnings as errors (the benchmarks built too), once with
# AddressSanitizer and UndefinedBehaviorSanitizer and assertions on. JOBS
# sets the number of parallel build jobs and tests (default: all cores).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

jobs=${JOBS:-$(nproc)}
ctest_args=(--output-on-failure -j"$jobs" --timeout 300)

scripts/build.sh build -DTESSELLON_WERROR=ON -DTESSELLON_BENCH=ON
(cd build && ctest "${ctest_args[@]}")

scripts/build.sh build-sanitize -DTESSELLON_WERROR=ON -DTESSELLON_SANITIZE=ON -DTESSELLON_BENCH=OFF
(cd build-sanitize && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest "${ctest_args[@]}")
