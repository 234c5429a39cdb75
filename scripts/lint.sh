#!/usr/bin/env bash
# Checks the format of every tracked C++ file (clang-format) and runs
# clang-tidy with the tree's .clang-tidy over the sources of the build in
# BUILD_DIR (default build/, configured here with the benchmarks when it has
# no compile_commands.json yet). Any finding fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build}

if ! command -v clang-format-14 >/dev/null || ! command -v run-clang-tidy-14 >/dev/null; then
  echo "lint: clang-format-14 and clang-tidy-14 are needed (scripts/install-deps.sh installs them)" >&2
  exit 1
fi

status=0
mapfile -t files < <(git ls-files '*.cpp' '*.h')
if ! clang-format-14 --dry-run --Werror "${files[@]}"; then
  echo "lint: the files above are not formatted; run clang-format-14 -i on them" >&2
  status=1
fi

if [[ ! -f $build_dir/compile_commands.json ]]; then
  scripts/build.sh "$build_dir" -DTESSELLON_BENCH=ON
fi
# clang does not know g++'s -Wno-restrict; the generated sources of the build
# directory are not ours to lint.
tidy_log=$(mktemp)
trap 'rm -f "$tidy_log"' EXIT
run-clang-tidy-14 -p "$build_dir" -j"$(nproc)" -quiet -extra-arg=-Wno-unknown-warning-option \
  "$(pwd)/(internal|cmd|tests|bench|tools)/" >"$tidy_log" 2>&1 || true
if grep -E "(warning|error):" "$tidy_log"; then
  echo "lint: clang-tidy has findings" >&2
  status=1
fi
exit "$status"
