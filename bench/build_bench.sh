#!/usr/bin/env bash
# Wall time of `tessellon-minimal build` of the qcow2 set of data/defs with
# this machine's apt-cache, against the same resolution made one name per
# run (`apt-cache depends`, then `apt-cache show NAME` for each resolved
# name, one after another) and against the two bare runs a build now makes.
# The three are timed in turn, ROUNDS times (default 5); medians are shown.
#
#   bench/build_bench.sh [BUILD_DIR]      (default: build-release)
#
# With OLD=path/to/tessellon-minimal, an earlier program is timed as well
# and its manifest compared byte for byte with the new one.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-release}
minimal=$build/cmd/tessellon/tessellon-minimal
rounds=${ROUNDS:-5}
old=${OLD:-}

work=$(mktemp -d)
image=tessellon-build-bench-$$:1.0
trap 'rm -rf "$work" "/tmp/container-root/$image"' EXIT

# build PROGRAM DIR: one build in DIR, which receives output/manifest.json.
build() {
  mkdir -p "$2"
  (cd "$2" && "$1" build "example/$image" --aptcache "$work/cache" --config "$root/bench/registry.yaml" \
    --distro-def-path "$root/data/defs" --type qcow2 >/dev/null 2>"$2/stderr") || {
    echo "build with $1 failed:" >&2
    cat "$2/stderr" >&2
    exit 1
  }
  if grep -q 'Real APT depsolve failed' "$2/stderr"; then
    echo "build with $1 fell back to the placeholder resolution:" >&2
    cat "$2/stderr" >&2
    exit 1
  fi
}
new_build() { build "$minimal" "$work/new"; }
old_build() { build "$old" "$work/old"; }
new_build
requested=$(yq -r '.qcow2.packages[]' "$root/data/defs/debian-trixie.yaml")
resolved=$(jq -r '.. | objects | select(.type? == "org.osbuild.apt") | .options.packages[]' \
  "$work/new/output/manifest.json")
export APT_CONFIG=$work/cache/apt.conf
# shellcheck disable=SC2086 # the names are words
depends() { apt-cache depends --no-recommends --no-suggests $requested >/dev/null; }
one_by_one() {
  depends
  for name in $resolved; do apt-cache show "$name" >/dev/null; done
}
# shellcheck disable=SC2086
bare() { depends && apt-cache show $resolved >/dev/null; }

now() { date +%s.%N; }
declare -A times
timed() {
  local start
  start=$(now)
  "$@"
  times[$1]+="$(echo "$(now) - $start" | bc) "
}
for ((round = 0; round < rounds; round++)); do
  timed new_build
  timed one_by_one
  timed bare
  if [ -n "$old" ]; then timed old_build; fi
done
median() { tr ' ' '\n' <<<"${times[$1]}" | grep . | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

new_s=$(median new_build)
one_s=$(median one_by_one)
bare_s=$(median bare)
echo "names requested: $(wc -w <<<"$requested"), resolved: $(wc -w <<<"$resolved"); rounds: $rounds"
echo "tessellon-minimal build:           ${new_s} s"
echo "apt-cache, one name per run (1+N): ${one_s} s"
echo "apt-cache, two bare runs:          ${bare_s} s"
echo "ratio build / one name per run:    $(echo "scale=3; $new_s / $one_s" | bc)"
echo "ratio build / two bare runs:       $(echo "scale=3; $new_s / $bare_s" | bc)"
if [ -n "$old" ]; then
  old_s=$(median old_build)
  echo "earlier program ($old): ${old_s} s; ratio build / earlier: $(echo "scale=3; $new_s / $old_s" | bc)"
  # Standard error without its time stamps.
  plain() { sed -E 's/^[0-9]{4}\/[0-9]{2}\/[0-9]{2} [0-9:]{8} //; s/^time=("[^"]*"|[^ ]*) //' "$1"; }
  if cmp -s "$work/new/output/manifest.json" "$work/old/output/manifest.json" &&
    cmp -s <(plain "$work/new/stderr") <(plain "$work/old/stderr"); then
    echo "manifest and standard error: identical"
  else
    echo "manifest or standard error: DIFFERENT"
    exit 1
  fi
fi
