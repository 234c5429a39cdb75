#!/usr/bin/env bash
# Checks the format of every tracked C++ file (clang-format), that C++ file
# names are snake case, and runs clang-tidy with the tree's .clang-tidy (which
# holds the naming rule) over the sources of the build in BUILD_DIR (default
# build/, configured here with the benchmarks when it has no
# compile_commands.json yet): the libraries, programs, tests, benchmarks and
# tools. Runs shellcheck over every shell script of the tree (the .sh files
# and every tracked file whose first line starts a shell). The fuzz harnesses build only with clang, so they are linted from a
# compile database of their own, configured with clang++ into
# BUILD_DIR/fuzz-lint (configured only, never built). Any finding fails the
# run, and so does clang-tidy failing (its exit status) without one. The
# format check needs clang-format 14, whose layout of .clang-format the tree
# keeps; with another version it is skipped, saying so. The clang tools of
# version 14 are used where installed, else the unversioned ones. JOBS sets
# the number of parallel clang-tidy runs (default: all cores).
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build}

# The first of the programs that is on PATH, or nothing.
first_of() {
  local program
  for program in "$@"; do
    if command -v "$program" >/dev/null; then
      echo "$program"
      return
    fi
  done
}
# The major version a clang tool reports ("... version 14.0.6" gives 14).
# The whole output is read before it is matched: nothing stops a writer early.
major_version() {
  local text
  text=$("$1" --version 2>/dev/null) || true
  if [[ $text =~ version\ ([0-9]+) ]]; then echo "${BASH_REMATCH[1]}"; fi
}

format_version=14
run_tidy=$(first_of run-clang-tidy-14 run-clang-tidy)
clang_cxx=$(first_of clang++-14 clang++)
if [[ -z $run_tidy || -z $clang_cxx ]]; then
  echo "lint: clang-tidy (run-clang-tidy) and clang++ are needed (scripts/install-deps.sh installs them)" >&2
  exit 1
fi

status=0
command -v shellcheck >/dev/null || {
  echo "lint: shellcheck is needed (scripts/install-deps.sh installs it)" >&2
  exit 1
}
shell_files=()
while IFS= read -r -d '' file; do
  first=
  if [[ -f $file ]]; then IFS= read -r first <"$file" || true; fi
  if [[ $file == *.sh || $first =~ ^#!.*[/\ ](ba|da)?sh([[:space:]]|$) ]]; then
    shell_files+=("$file")
  fi
done < <(git ls-files -z)
# Every finding counts, the notes and style remarks too; scripts/lib.sh is
# read where a script sources it.
if ! shellcheck -x "${shell_files[@]}"; then
  echo "lint: shellcheck has findings in the scripts above" >&2
  status=1
fi

mapfile -t files < <(git ls-files '*.cpp' '*.h')
clang_format=$(first_of clang-format-$format_version clang-format)
found_version=${clang_format:+$(major_version "$clang_format")}
if [[ $found_version == "$format_version" ]]; then
  if ! "$clang_format" --dry-run --Werror "${files[@]}"; then
    echo "lint: the files above are not formatted; run $clang_format -i on them" >&2
    status=1
  fi
else
  have="no clang-format"
  [[ -n $found_version ]] && have="clang-format $found_version"
  echo "lint: skipping the format check: it needs clang-format $format_version (other versions lay out" \
    "the same .clang-format differently), and this machine has $have" >&2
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
# directory are not ours to lint. A run that fails without a finding (a
# crash, a configuration clang-tidy cannot read, a missing compile
# database) fails the lint too.
tidy_log=$(mktemp)
trap 'rm -f "$tidy_log" "$tidy_log.fuzz"' EXIT
jobs=${JOBS:-$(nproc)}
tidy_failed=()
"$run_tidy" -p "$build_dir" -j"$jobs" -quiet -extra-arg=-Wno-unknown-warning-option \
  "$(pwd)/(internal|cmd|tests|bench|tools)/" >"$tidy_log" 2>&1 || tidy_failed+=("$build_dir: exit status $?")
fuzz_db=$build_dir/fuzz-lint
# The harnesses compile only with clang, through the main project's option;
# configuring is enough for a compile database.
if cmake -S . -B "$fuzz_db" -DCMAKE_CXX_COMPILER="$clang_cxx" -DTESSELLON_FUZZ=ON -DBUILD_TESTING=OFF \
  >"$tidy_log.fuzz" 2>&1; then
  "$run_tidy" -p "$fuzz_db" -j"$jobs" -quiet "$(pwd)/fuzz/" >>"$tidy_log" 2>&1 ||
    tidy_failed+=("$fuzz_db: exit status $?")
else
  cat "$tidy_log.fuzz" >&2
  echo "lint: configuring the fuzz harnesses for clang-tidy failed" >&2
  status=1
fi
if grep -E "(warning|error):" "$tidy_log"; then
  echo "lint: clang-tidy has findings" >&2
  status=1
fi
if ((${#tidy_failed[@]} > 0)); then
  tail -n 40 "$tidy_log" >&2
  printf 'lint: clang-tidy failed (%s); its last lines are above\n' "${tidy_failed[@]}" >&2
  status=1
fi
exit "$status"
