#!/usr/bin/env bash
# Tries the container image localhost/tessellon:trixie as its users run it,
# offline (--network none), from a temporary directory mounted at /work:
# `version`, `--help`, `diagnose` (with fake ping and podman first on PATH),
# a build whose manifest must list the names that apt-cache inside the image
# resolves for the qcow2 set of the installed definitions (trixie's names,
# not this machine's), a build with definitions of the caller's own, a build
# that must find APT's binary cache current, and a build as a user who is
# not root. Builds the image first with
# scripts/container-image.sh unless one made from this commit (its label)
# is there. Where containers cannot run, says why and skips (exit 0).
# IMAGE names the image.
set -euo pipefail
cd "$(dirname "$0")/.."

image=${IMAGE:-localhost/tessellon:trixie}
ref=registry.tessellon.dev/tessellon/debian-bootc:latest

failures=0
step() { echo "container-check: $*"; }
skip() {
  echo "container-check: SKIPPED: $*"
  exit 0
}
fail() {
  echo "container-check: FAILED: $*" >&2
  failures=$((failures + 1))
}

commit=$(git rev-parse HEAD 2>/dev/null) || skip "not a git checkout: the image is made from a commit"
if ! command -v podman >/dev/null; then
  [[ $(id -u) -eq 0 ]] || skip "podman is not installed, and installing it needs root"
fi
revision=$(podman image inspect --format '{{index .Labels "org.opencontainers.image.revision"}}' "$image" 2>/dev/null || true)
if [[ $revision != "$commit" ]]; then
  [[ $(id -u) -eq 0 ]] || skip "no image of commit ${commit:0:12}, and making one needs root"
  IMAGE=$image scripts/container-image.sh
else
  step "using $image, made from this commit (${commit:0:12})"
fi
if ! git diff --quiet HEAD 2>/dev/null; then
  step "note: the tree has changes that are not committed; the image holds commit ${commit:0:12}"
fi

# Some sandboxes cannot give a container crun's default limits; runc with
# limits they allow runs there. A normal host runs the image plainly.
run=(podman run --rm --network none)
if ! probe=$("${run[@]}" --entrypoint /bin/true "$image" 2>&1); then
  run+=(--runtime runc --ulimit nofile=20000:20000 --ulimit nproc=32768:32768)
  "${run[@]}" --entrypoint /bin/true "$image" >/dev/null 2>&1 ||
    skip "containers cannot run here: $(tail -n 1 <<<"$probe")"
  step "running with runc and lower limits, as this machine needs: ${run[*]:5}"
fi

sandbox=$(mktemp -d "${TMPDIR:-/tmp}/tessellon-container-check.XXXXXX")
trap 'rm -rf "$sandbox"' EXIT
# The directory a run sees as /work, made fresh for each run.
work() {
  rm -rf "$sandbox/work"
  mkdir "$sandbox/work"
}

# The names of the manifest's package list (the build stage's only list).
manifestNames() {
  awk '/"packages": \[/ { inside = 1; next }
       inside && /\]/ { exit }
       inside { gsub(/[",[:space:]]/, ""); if ($0 != "") print }' "$1"
}

# The qcow2 set of the definitions the package installs, which the image's
# package was built from: those of this commit.
mapfile -t qcow2 < <(git show "$commit:data/defs/debian-trixie.yaml" | awk '
  /^[^ #]/ { inside = ($0 ~ /^qcow2:/); next }
  inside && /^ *- / { sub(/^ *- */, ""); sub(/[ \t]*#.*/, ""); print }')
((${#qcow2[@]} > 0)) || fail "no qcow2 packages in data/defs/debian-trixie.yaml of this commit"

# What apt-cache inside the image gives for them: every name the listing
# mentions outside a relation line, in order, once.
mapfile -t expected < <("${run[@]}" --entrypoint apt-cache "$image" depends --no-recommends --no-suggests "${qcow2[@]}" |
  awk '{ sub(/^[ \t]+/, "") }
       $0 == "" || /^\|?[A-Z][A-Za-z]*:/ || /^Enhances/ { next }
       $1 !~ /[:<>|]/ && !seen[$1]++ { print $1 }')

# --- version and help
if out=$("${run[@]}" "$image" version 2>&1); then
  version=$(sed -n 's/^project(tessellon VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
  [[ $out == "tessellon v$version"* ]] || fail "version: expected tessellon v$version, got: $out"
else
  fail "version exited $?: $out"
fi
if out=$("${run[@]}" "$image" --help 2>&1); then
  [[ $out == *"Usage:"*"tessellon [command]"* ]] || fail "--help: no usage in: $out"
else
  fail "--help exited $?"
fi
step "version and --help"

# --- diagnose, with fake ping and podman first on PATH
mkdir -p "$sandbox/fake"
# The fake expands its own $2.
# shellcheck disable=SC2016
printf '#!/bin/sh\necho "64 bytes from $2: icmp_seq=1 ttl=64 time=0.1 ms"\n' >"$sandbox/fake/ping"
printf '#!/bin/sh\necho "Version: 4.3.1"\n' >"$sandbox/fake/podman"
chmod 0755 "$sandbox/fake/ping" "$sandbox/fake/podman"
work
status=0
out=$("${run[@]}" -v "$sandbox/work:/work" -v "$sandbox/fake:/fake:ro" \
  -e PATH=/fake:/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin "$image" diagnose 2>&1) || status=$?
# The image carries no qemu-img: a critical finding, so the exit status is 1.
for want in "System Diagnostics:" "Available Tool: apt-cache" "Missing Tool: qemu-img" \
  "Working Container Runtime" "Connected Network: Debian repositories"; do
  [[ $out == *"$want"* ]] || fail "diagnose: no \"$want\" in: $out"
done
((status == 1)) || fail "diagnose exited $status, expected 1 (qemu-img is missing)"
step "diagnose"

# --- build, as root in the container, with definitions in the caller's
# directory that the image's own must win over
build() {
  local user=$1
  shift
  status=0
  out=$("${run[@]}" ${user:+--user "$user"} -v "$sandbox/work:/work" "$image" build "$@" "$ref" 2>&1) || status=$?
}
decoy() {
  mkdir -p "$sandbox/work/data/defs"
  printf 'qcow2:\n  packages:\n    - hello\n' >"$sandbox/work/data/defs/debian-trixie.yaml"
}
checkBuild() {
  local what=$1
  manifest=$sandbox/work/output/manifest.json
  if ((status != 0)); then
    fail "$what exited $status: $out"
    return
  fi
  if [[ ! -s $manifest ]]; then
    fail "$what wrote no ./output/manifest.json"
    return
  fi
  [[ $out != *"using mock"* ]] || fail "$what fell back to the placeholder resolution: $out"
  mapfile -t names < <(manifestNames "$manifest")
  [[ "${names[*]}" == "${expected[*]}" ]] ||
    fail "$what: the manifest's names are not those apt-cache in the image resolves"$'\n'"  manifest: ${names[*]}"$'\n'"  apt-cache: ${expected[*]}"
  local name
  for name in systemd-standalone-sysusers opensysusers; do
    [[ " ${names[*]} " == *" $name "* ]] || fail "$what: trixie's $name is missing"
  done
  for name in grub-legacy libelogind0 hello; do
    [[ " ${names[*]} " != *" $name "* ]] || fail "$what: $name is listed"
  done
}

work
decoy
build ""
checkBuild "build"
step "build: ${#names[@]} names, trixie's"

# Definitions the caller names are used in place of the image's.
work
decoy
build "" --distro-def-path /work/data/defs
if ((status != 0)); then
  fail "build with the caller's definitions exited $status: $out"
else
  mapfile -t names < <(manifestNames "$sandbox/work/output/manifest.json")
  [[ "${names[*]}" == hello ]] || fail "build with the caller's definitions: expected hello, got: ${names[*]}"
fi
step "build with the caller's definitions"

# --- the APT binary cache the image ships is current for the tool's view:
# a build in a fresh container leaves it as it is
work
# shellcheck disable=SC2016 # expanded inside the container
out=$("${run[@]}" -v "$sandbox/work:/work" --entrypoint bash "$image" -c '
  before=$(stat -c "%i %Y" /var/cache/apt/pkgcache.bin) || exit 1
  tessellon-entrypoint build "$1" >/dev/null 2>&1 || { echo "the build failed"; exit 1; }
  after=$(stat -c "%i %Y" /var/cache/apt/pkgcache.bin)
  [ "$before" = "$after" ] || echo "apt-cache rebuilt /var/cache/apt/pkgcache.bin (inode, time: $before, then $after)"' \
  bash "$ref" 2>&1) || fail "warm cache: $out"
[[ -z $out ]] || fail "warm cache: $out"
step "APT's binary cache warm"

# --- build as a user who is not root: the files come out as that user's
uid=65534
work
chown "$uid:$uid" "$sandbox/work" 2>/dev/null || chmod 0777 "$sandbox/work"
build "$uid:$uid"
checkBuild "build with --user $uid:$uid"
if [[ -s $sandbox/work/output/manifest.json ]]; then
  owner=$(stat -c %u "$sandbox/work/output/manifest.json")
  [[ $(id -u) -ne 0 || $owner == "$uid" ]] || fail "build with --user $uid:$uid: the manifest belongs to uid $owner"
fi
step "build with --user $uid:$uid"

if ((failures > 0)); then
  echo "container-check: $failures check(s) failed" >&2
  exit 1
fi
step "passed"
