#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang into build-fuzz/ and runs
# each for SECONDS (default 20) from the seeds and regression inputs in the
# tree. Fails on any finding: a crash, leak, sanitizer report, failed check
# or hang. New corpus inputs go to a temporary directory, removed at the
# end; the input and log of a finding are kept in build-fuzz/findings/.
#
#   scripts/fuzz.sh                # 20 s per target, as CI runs it
#   scripts/fuzz.sh 900            # a long run: 15 minutes per target
#   scripts/fuzz.sh 60 listing     # only the named targets
#
# JOBS sets the number of parallel build jobs and of targets run at once
# (default: all cores).
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-20}
shift || true
if [[ ! $seconds =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: scripts/fuzz.sh [SECONDS] [TARGET...]" >&2
  exit 2
fi
targets=("$@")
if ((${#targets[@]} == 0)); then
  targets=(listing config definitions command_line manifest)
fi

# The release's own clang (clang++-14 on Debian 12, clang++-19 on Debian 13),
# whose runtime package install-deps.sh picks to match.
clangxx=$(command -v clang++ || true)
if [[ -z $clangxx ]]; then
  echo "clang++ not found: the fuzz targets need the Debian package clang and its libclang-rt-N-dev" >&2
  exit 1
fi

# The harnesses are targets of the main project with TESSELLON_FUZZ on; the
# test suites are not needed here and stay off. A cache configured from
# another source directory (fuzz/ on its own, as it once was) cannot be
# reused.
build_dir=build-fuzz
if [[ -f $build_dir/CMakeCache.txt ]] && ! grep -qxF "CMAKE_HOME_DIRECTORY:INTERNAL=$PWD" "$build_dir/CMakeCache.txt"; then
  rm -rf "$build_dir"
fi
cmake -S . -B "$build_dir" -DCMAKE_CXX_COMPILER="$clangxx" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTESSELLON_FUZZ=ON -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build_dir" -j"${JOBS:-$(nproc)}" --target "${targets[@]/%/_fuzzer}" >/dev/null

findings=$build_dir/findings
rm -rf "$findings"
mkdir -p "$findings"
work=$(mktemp -d "${TMPDIR:-/tmp}/tessellon-fuzz.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Each target runs on one core, so as many run at once as there are cores
# (JOBS): the time each one gets stays the same.
run_target() {
  local target=$1 status=0
  local seeds=("fuzz/corpus/$target")
  if [[ -d fuzz/regressions/$target ]]; then
    seeds+=("fuzz/regressions/$target")
  fi
  mkdir "$work/$target" "$work/$target.tmp"
  # The first corpus directory receives the new inputs; the tree's are only
  # read. The harnesses make their scratch files under TMPDIR.
  TMPDIR=$work/$target.tmp ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$build_dir/fuzz/${target}_fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -dict="fuzz/dict/$target.dict" -artifact_prefix="$findings/$target-" -print_final_stats=1 \
    "$work/$target" "${seeds[@]}" >"$work/$target.log" 2>&1 || status=$?
  echo "$status" >"$work/$target.status"
}
parallel=${JOBS:-$(nproc)}
running=0
for target in "${targets[@]}"; do
  if ((running >= parallel)); then
    wait -n
    running=$((running - 1))
  fi
  run_target "$target" &
  running=$((running + 1))
done
wait

failed=()
for target in "${targets[@]}"; do
  if [[ $(cat "$work/$target.status") == 0 ]]; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$target.log")
    speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$work/$target.log")
    echo "$target: ok, $runs inputs in ${seconds}s ($speed/s), corpus $(find "$work/$target" -type f | wc -l) new"
  else
    failed+=("$target")
    cp "$work/$target.log" "$findings/$target.log"
    echo "$target: FAILED; last lines of $findings/$target.log:"
    grep -v -e '^#[0-9]' -e 'NEW_FUNC' "$work/$target.log" | tail -n 40
  fi
done

if ((${#failed[@]} > 0)); then
  echo "fuzzing found faults in: ${failed[*]} (inputs in $findings/)" >&2
  exit 1
fi
