#!/usr/bin/env bash
# Configures and builds tessellon into build/ (or the directory given); any
# further arguments go to cmake's configure step. The configure output is
# kept in DIR/configure.log and shown when configuring fails. JOBS sets the
# number of parallel build jobs (default: all cores); TARGET builds only that
# target (default: all).
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build}
shift || true
mkdir -p "$build_dir"
if ! cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >"$build_dir/configure.log" 2>&1; then
  cat "$build_dir/configure.log" >&2
  echo "build.sh: configuring $build_dir failed; the output above is kept in $build_dir/configure.log" >&2
  exit 1
fi
cmake --build "$build_dir" -j"${JOBS:-$(nproc)}" ${TARGET:+--target "$TARGET"}
