#!/usr/bin/env bash
# Tries the container image localhost/tessellon:trixie as its users run it,
# offline (--network none), from a temporary directory mounted at /work:
# `version`, `--help`, `diagnose` (with fake ping and podman first on PATH);
# the APT cache directories (root's, 0755, files 0644) and an APT
# configuration without a list of architectures; for each architecture,
# that apt-cache inside the image knows every name of every set of its
# definitions as a package of that architecture, and a build for it, as
# root and as a user who is not root (ARCHS, default all five): exit 0,
# nothing on standard error, every requested name and the kernel in the
# manifest, every name of it a package of that architecture by apt-cache
# inside the image, no amd64 name in another's, and the same names for
# both users; a build with definitions of the caller's own; and a build
# that must find APT's binary cache current. Builds the image first with
# scripts/container-image.sh unless one made from this commit (its label)
# is there. Where containers cannot run, says why and skips (exit 0).
# IMAGE names the image.
set -euo pipefail
cd "$(dirname "$0")/.."

image=${IMAGE:-localhost/tessellon:trixie}
ref=registry.tessellon.dev/tessellon/debian-bootc:latest

# shellcheck source=scripts/lib.sh
. scripts/lib.sh

failures=0
skip() {
  echo "container-check: SKIPPED: $*"
  exit 0
}
# A check that did not hold: said, counted, and the run goes on.
problem() {
  echo "container-check: PROBLEM: $*" >&2
  failures=$((failures + 1))
}

all_archs=(amd64 arm64 armhf ppc64el s390x)
read -r -a archs <<<"${ARCHS:-${all_archs[*]}}"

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
  awk '/"packages": \[\]/ { exit }
       /"packages": \[/ { inside = 1; next }
       inside && /\]/ { exit }
       inside { gsub(/[",[:space:]]/, ""); if ($0 != "") print }' "$1"
}

# The definitions file of ARCH of this commit, from which the image's
# package was built, and the names of its sets: those of the set named by
# the second argument, or of every set.
defsFile() {
  if [[ $1 == amd64 ]]; then
    echo data/defs/debian-trixie.yaml
  else
    echo "data/defs/$1/debian-trixie.yaml"
  fi
}
setNames() {
  git show "$commit:$(defsFile "$1")" | awk -v set="${2:-}" '
    /^[^ #]/ { inside = (set == "" || $0 ~ "^" set ":"); next }
    inside && /^ *- / { sub(/^ *- */, ""); sub(/[ \t]*#.*/, ""); print }' | sort -u
}

# Of the names given after ARCH, those that apt-cache inside the image
# shows as a package of ARCH (or of all architectures): an answer of its
# own, not of the program's parser.
packagesOf() {
  local arch=$1
  shift
  "${run[@]}" --entrypoint apt-cache "$image" -o "APT::Architecture=$arch" show --no-all-versions "$@" 2>/dev/null |
    awk -v arch="$arch" '/^Package: / { name = $2 }
      /^Architecture: / && ($2 == arch || $2 == "all") { print name }' | sort -u || true
}

# The names in the first list (words on one line or several) that the
# second lacks, on one line.
missingFrom() {
  local missing
  missing=$(comm -23 <(words "$1") <(words "$2"))
  echo ${missing:+$missing}
}
words() { tr ' ' '\n' <<<"$1" | sed '/^$/d' | sort -u; }

# --- version and help
if out=$("${run[@]}" "$image" version 2>&1); then
  version=$(sed -n 's/^project(tessellon VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
  [[ $out == "tessellon v$version"* ]] || problem "version: expected tessellon v$version, got: $out"
else
  problem "version exited $?: $out"
fi
if out=$("${run[@]}" "$image" --help 2>&1); then
  [[ $out == *"Usage:"*"tessellon [command]"* ]] || problem "--help: no usage in: $out"
else
  problem "--help exited $?"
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
  [[ $out == *"$want"* ]] || problem "diagnose: no \"$want\" in: $out"
done
((status == 1)) || problem "diagnose exited $status, expected 1 (qemu-img is missing)"
step "diagnose"

# --- the APT cache directories: root's, 0755, their files 0644, no lock
# file left; no list of architectures in the image's APT configuration,
# which every build would read
# shellcheck disable=SC2016 # expanded inside the container
out=$("${run[@]}" --entrypoint bash "$image" -c '
  for dir in /aptcache /aptcache-arm64 /aptcache-armhf /aptcache-ppc64el /aptcache-s390x; do
    stat -c "%U:%G %a %h %n" "$dir" "$dir/apt.conf" "$dir/sources.list"
    [ ! -e "$dir/.tessellon.lock" ] || echo "$dir/.tessellon.lock is there"
  done
  grep -rl "Architectures" /etc/apt/apt.conf /etc/apt/apt.conf.d 2>/dev/null | sed "s/$/ names APT::Architectures/"' 2>&1) ||
  problem "the cache directories: $out"
while read -r owner mode links path; do
  want=644
  [[ $path == *.conf || $path == *.list ]] || want=755
  [[ $owner == root:root && $mode == "$want" ]] || problem "$path is $owner $mode, not root:root $want"
  [[ $want == 755 || $links == 1 ]] || problem "$path has $links links"
done < <(grep -v ' names APT::Architectures$\| is there$' <<<"$out")
if grep -q ' names APT::Architectures$\| is there$' <<<"$out"; then
  problem "$(grep ' names APT::Architectures$\| is there$' <<<"$out")"
fi
step "the APT cache directories and configuration"

# --- the definitions: every name of every set a package of its
# architecture, by apt-cache inside the image
for arch in "${archs[@]}"; do
  mapfile -t names < <(setNames "$arch")
  ((${#names[@]} > 0)) || fail "no names in $(defsFile "$arch") of this commit"
  known=$(packagesOf "$arch" "${names[@]}")
  missing=$(missingFrom "${names[*]}" "$known")
  [[ -z $missing ]] || problem "$(defsFile "$arch"): not packages of $arch in the image's lists: $missing"
done
step "the definitions of ${archs[*]}: packages of their architectures"

# --- builds, as root and as a user who is not root, for each architecture,
# with definitions in the caller's directory that the image's own must win
# over
uid=65534
build() {
  local user=$1
  shift
  work
  decoy
  [[ -z $user ]] || chown "$user" "$sandbox/work" 2>/dev/null || chmod 0777 "$sandbox/work"
  status=0
  "${run[@]}" ${user:+--user "$user"} -v "$sandbox/work:/work" "$image" build "$@" "$ref" \
    >"$sandbox/out" 2>"$sandbox/err" || status=$?
  names=()
  [[ ! -s $sandbox/work/output/manifest.json ]] || mapfile -t names < <(manifestNames "$sandbox/work/output/manifest.json")
}
decoy() {
  mkdir -p "$sandbox/work/data/defs"
  printf 'qcow2:\n  packages:\n    - hello\n' >"$sandbox/work/data/defs/debian-trixie.yaml"
}
# checkBuild WHAT ARCH: the last build's run and manifest.
checkBuild() {
  local what=$1 arch=$2
  if ((status != 0)); then
    problem "$what exited $status: $(cat "$sandbox/err")"
    return
  fi
  [[ ! -s $sandbox/err ]] || problem "$what wrote to standard error: $(cat "$sandbox/err")"
  if ((${#names[@]} == 0)); then
    problem "$what wrote no package list in ./output/manifest.json"
    return
  fi
  local requested missing name
  requested=$(setNames "$arch" qcow2)
  missing=$(missingFrom "$requested" "${names[*]}")
  [[ -z $missing ]] || problem "$what: requested names missing from the manifest: $missing"
  [[ " ${names[*]} " == *" linux-image-"* ]] || problem "$what: no kernel in the manifest: ${names[*]}"
  missing=$(missingFrom "${names[*]}" "$(packagesOf "$arch" "${names[@]}")")
  [[ -z $missing ]] || problem "$what: not packages of $arch in the image's lists: $missing"
  for name in "${names[@]}"; do
    [[ $arch == amd64 || $name != *-amd64 ]] || problem "$what: amd64's $name is listed"
  done
  for name in systemd-standalone-sysusers opensysusers; do
    [[ " ${names[*]} " == *" $name "* ]] || problem "$what: trixie's $name is missing"
  done
  for name in grub-legacy libelogind0 hello; do
    [[ " ${names[*]} " != *" $name "* ]] || problem "$what: $name is listed"
  done
}

for arch in "${archs[@]}"; do
  flags=(--target-arch "$arch")
  # amd64 as the image's users mostly run it: without the flag.
  [[ $arch != amd64 ]] || flags=()
  build "" "${flags[@]}"
  checkBuild "build for $arch" "$arch"
  root_names=("${names[@]}")
  build "$uid:$uid" "${flags[@]}"
  checkBuild "build for $arch with --user $uid:$uid" "$arch"
  [[ "${names[*]}" == "${root_names[*]}" ]] ||
    problem "build for $arch with --user $uid:$uid: not root's names"$'\n'"  --user: ${names[*]}"$'\n'"  root:   ${root_names[*]}"
  if [[ -s $sandbox/work/output/manifest.json ]]; then
    owner=$(stat -c %u "$sandbox/work/output/manifest.json")
    [[ $(id -u) -ne 0 || $owner == "$uid" ]] || problem "build for $arch with --user $uid:$uid: the manifest belongs to uid $owner"
  fi
  step "build for $arch, as root and with --user $uid:$uid: ${#root_names[@]} names"
done

# Definitions the caller names are used in place of the image's.
build "" --distro-def-path /work/data/defs
if ((status != 0)); then
  problem "build with the caller's definitions exited $status: $(cat "$sandbox/err")"
else
  [[ "${names[*]}" == hello ]] || problem "build with the caller's definitions: expected hello, got: ${names[*]}"
fi
step "build with the caller's definitions"

# --- the APT binary cache the image ships is current for the tool's amd64
# view: a build in a fresh container leaves it as it is
work
# shellcheck disable=SC2016 # expanded inside the container
out=$("${run[@]}" -v "$sandbox/work:/work" --entrypoint bash "$image" -c '
  before=$(stat -c "%i %Y" /var/cache/apt/pkgcache.bin) || exit 1
  tessellon-entrypoint build "$1" >/dev/null 2>&1 || { echo "the build failed"; exit 1; }
  after=$(stat -c "%i %Y" /var/cache/apt/pkgcache.bin)
  [ "$before" = "$after" ] || echo "apt-cache rebuilt /var/cache/apt/pkgcache.bin (inode, time: $before, then $after)"' \
  bash "$ref" 2>&1) || problem "warm cache: $out"
[[ -z $out ]] || problem "warm cache: $out"
step "APT's binary cache warm"

if ((failures > 0)); then
  echo "container-check: $failures check(s) failed" >&2
  exit 1
fi
step "passed"
