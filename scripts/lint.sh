#!/usr/bin/env bash
# Checks the format of every tracked C++ file (clang-format), that C++ file
# names are snake case, and runs clang-tidy with the tree's .clang-tidy (which
# holds the naming rule) over the sources of the build in BUILD_DIR (default
# build/, configured here with the benchmarks when it has no
# compile_commands.json yet): the libraries, programs, tests, benchmarks and
# tools. The fuzz harnesses build only with clang, so they are linted from a
# compile database of their own, configured with clang++-14 into
# BUILD_DIR/fuzz-lint (configured only, never built). Any finding fails the
# run. JOBS sets the number of parallel clang-tidy runs (default: all cores).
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

mapfile -t badly_named < <(printf '%s\n' "${files[@]}" | grep -v -E '^[a-z0-9_/]+\.(cpp|h)$' || true)
if ((${#badly_named[@]} > 0)); then
  printf '%s\n' "${badly_named[@]}"
  echo "lint: the C++ files above are not named in snake case" >&2
  status=1
fi

if [[ ! -f $build_dir/compile_commands.json ]]; then
  scripts/build.sh "$build_dir" -DTESSELLON_BENCH=ON
fi
if ! grep -q "$(pwd)/bench/" "$build_dir/compile_commands.json"; then
  echo "lint: note: $build_dir is configured without -DTESSELLON_BENCH=ON, so bench/ is not linted" >&2
fi
# clang does not know g++'s -Wno-restrict; the generated sources of the build
# directory are not ours to lint.
tidy_log=$(mktemp)
trap 'rm -f "$tidy_log"' EXIT
jobs=${JOBS:-$(nproc)}
run-clang-tidy-14 -p "$build_dir" -j"$jobs" -quiet -extra-arg=-Wno-unknown-warning-option \
  "$(pwd)/(internal|cmd|tests|bench|tools)/" >"$tidy_log" 2>&1 || true
fuzz_db=$build_dir/fuzz-lint
# The harnesses compile only with clang, through the main project's option;
# configuring is enough for a compile database.
if cmake -S . -B "$fuzz_db" -DCMAKE_CXX_COMPILER=clang++-14 -DTESSELLON_FUZZ=ON -DBUILD_TESTING=OFF \
  >"$tidy_log.fuzz" 2>&1; then
  run-clang-tidy-14 -p "$fuzz_db" -j"$jobs" -quiet "$(pwd)/fuzz/" >>"$tidy_log" 2>&1 || true
else
  cat "$tidy_log.fuzz" >&2
  echo "lint: configuring the fuzz harnesses for clang-tidy failed" >&2
  status=1
fi
rm -f "$tidy_log.fuzz"
if grep -E "(warning|error):" "$tidy_log"; then
  echo "lint: clang-tidy has findings" >&2
  status=1
fi
exit "$status"
