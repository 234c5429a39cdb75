#!/usr/bin/env bash
# BUILDS parallel `tessellon-minimal build` runs (default 50) on one APT
# cache directory, with the tests' fake apt-cache taking DELAY seconds a run
# (default 0.7) as the whole PATH: how many got the real resolution, how many
# the placeholder list, and the wall time. Each build holds the cache's lock
# for two apt-cache runs, so the queue lasts about BUILDS * 2 * DELAY seconds.
#
#   bench/cache_queue.sh [BUILD_DIR]      (default: build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
minimal=$build/cmd/tessellon/tessellon-minimal
builds=${BUILDS:-50}
delay=${DELAY:-0.7}

work=$(mktemp -d)
image=tessellon-cache-queue-$$:1.0
trap 'rm -rf "$work" "/tmp/container-root/${image%%:*}"' EXIT

mkdir -p "$work/bin"
cp "$root/tests/support/fake-apt-cache" "$work/bin/apt-cache"
chmod 0755 "$work/bin/apt-cache"
printf 'bash\n  Depends: libc6\n' >"$work/bin/depends.out"
printf '%s\n' "$delay" >"$work/bin/delay"

start=$(date +%s%N)
for i in $(seq "$builds"); do
  mkdir -p "$work/run$i"
  (cd "$work/run$i" && env -i PATH="$work/bin" HOME="$work" "$minimal" build "example/$image" \
    --aptcache "$work/cache" --config "$root/bench/registry.yaml" >/dev/null 2>stderr; echo $? >status) &
done
wait
end=$(date +%s%N)

real=0
placeholder=0
failed=0
for i in $(seq "$builds"); do
  if [[ $(cat "$work/run$i/status") != 0 ]]; then
    failed=$((failed + 1))
  elif grep -q 'Real APT depsolve failed' "$work/run$i/stderr"; then
    placeholder=$((placeholder + 1))
  else
    real=$((real + 1))
  fi
done
printf 'builds: %d, apt-cache delay: %ss\n' "$builds" "$delay"
printf 'real resolutions: %d, placeholder lists: %d, failed builds: %d\n' "$real" "$placeholder" "$failed"
awk -v ns=$((end - start)) 'BEGIN { printf "wall time: %.1fs\n", ns / 1e9 }'
