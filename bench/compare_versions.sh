#!/usr/bin/env bash
# Compares, with this machine's apt-cache, the version of each name that the
# batched look-ups of a build give with the one that its own `apt-cache show`
# run gives. The names: every name that the default list and each image type
# of data/defs resolve to, plus every 200th name of `apt-cache pkgnames`.
# One run per name, so it takes minutes; prints each difference and a
# summary, and exits 1 when any name differs.
#
#   bench/compare_versions.sh [BUILD_DIR]      (default: build-release)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-release}
minimal=$build/cmd/tessellon/tessellon-minimal
compare=$build/bench/apt_versions_compare

work=$(mktemp -d)
image=tessellon-compare-$$:1.0
trap 'rm -rf "$work" "/tmp/container-root/$image"' EXIT

# resolve DEFINITIONS TYPE: the names a build of TYPE resolves to.
resolve() {
  rm -rf "$work/run" && mkdir -p "$work/run"
  (cd "$work/run" && "$minimal" build "example/$image" --aptcache "$work/cache" --config "$root/bench/registry.yaml" \
    --distro-def-path "$1" --type "$2" >/dev/null 2>"$work/run/stderr") || {
    cat "$work/run/stderr" >&2
    exit 1
  }
  if grep -q 'Real APT depsolve failed' "$work/run/stderr"; then
    echo "the build of $2 fell back to the placeholder resolution" >&2
    exit 1
  fi
  jq -r '.. | objects | select(.type? == "org.osbuild.apt") | .options.packages[]' "$work/run/output/manifest.json"
}

{
  # Without definitions a build takes the default list.
  resolve "$work/no-definitions" qcow2
  for type in $(yq -r 'keys[]' "$root/data/defs/debian-trixie.yaml"); do resolve "$root/data/defs" "$type"; done
  apt-cache pkgnames | LC_ALL=C sort | awk 'NR % 200 == 0'
} | LC_ALL=C sort -u >"$work/names"
echo "names: $(wc -l <"$work/names")"
"$compare" "$work/cache/apt.conf" <"$work/names"
