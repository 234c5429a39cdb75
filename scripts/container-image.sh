#!/usr/bin/env bash
# Builds the container image localhost/tessellon:trixie from Debian's archive
# alone, without a container registry:
#
#   1. a Debian trixie root (mmdebstrap) builds the Debian package from the
#      committed tree (git archive HEAD), running its test suite there;
#   2. a second trixie root holds apt, that package, trixie's package lists
#      and an APT binary cache already built for tessellon's own view of
#      them (one build is run while the root is made);
#   3. podman imports that root as the image, labelled with the commit.
#
# The mirror is the one this machine's own APT sources name (MIRROR and
# SECURITY_MIRROR override it). Installs mmdebstrap, podman and runc when
# missing. Run as root. The logs and the .deb stay in build-container/.
# JOBS sets the number of parallel build jobs; IMAGE the image's name.
# The hooks' "$1" is the root that mmdebstrap passes them, not this script's.
# shellcheck disable=SC2016
set -euo pipefail
cd "$(dirname "$0")/.."

image=${IMAGE:-localhost/tessellon:trixie}
suite=trixie
jobs=${JOBS:-$(nproc)}
out=$PWD/build-container

start=$SECONDS
step() { echo "container-image: [$((SECONDS - start)) s] $*"; }
fail() {
  echo "container-image: FAILED: $*" >&2
  exit 1
}

[[ $(id -u) -eq 0 ]] || fail "run as root: the roots are made in mmdebstrap's root mode and imported into root's podman"
git rev-parse --verify -q HEAD >/dev/null || fail "not a git checkout with a commit: the image is built from git archive HEAD"

step "installing what is missing"
scripts/install-deps.sh --container

# The first URI of this machine's APT sources (deb822 .sources files, then
# one-line .list files) that serves the given suite, or nothing.
sourceURI() {
  local wanted=$1 file
  for file in /etc/apt/sources.list.d/*.sources; do
    [[ -f $file ]] || continue
    awk -v wanted="$wanted" '
      BEGIN { RS = ""; FS = "\n" }
      {
        types = ""; uris = ""; suites = ""; enabled = "yes"
        for (i = 1; i <= NF; i++) {
          if ($i ~ /^#/) continue
          split($i, kv, ":")
          key = tolower(kv[1]); value = substr($i, length(kv[1]) + 2)
          gsub(/^[ \t]+|[ \t]+$/, "", value)
          if (key == "types") types = value
          else if (key == "uris") uris = value
          else if (key == "suites") suites = value
          else if (key == "enabled") enabled = tolower(value)
        }
        if (enabled == "no" || (" " types " ") !~ / deb /) next
        n = split(suites, s, /[ \t]+/)
        for (j = 1; j <= n; j++) if (s[j] == wanted) { split(uris, u, /[ \t]+/); print u[1]; exit }
      }' "$file"
  done
  for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [[ -f $file ]] || continue
    awk -v wanted="$wanted" '
      $1 == "deb" {
        i = 2
        if ($2 ~ /^\[/) { while (i <= NF && $i !~ /\]$/) i++; i++ }
        if ($(i + 1) == wanted) { print $i; exit }
      }' "$file"
  done
}

codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
mirror=${MIRROR:-}
security=${SECURITY_MIRROR:-}
if [[ -z $mirror && -n $codename ]]; then
  mirror=$(sourceURI "$codename" | head -n 1)
fi
if [[ -z $security && -n $codename ]]; then
  security=$(sourceURI "$codename-security" | head -n 1)
fi
[[ -n $mirror ]] || fail "no Debian mirror found in this machine's APT sources; set MIRROR"
mirror=${mirror%/}
security=${security%/}
step "mirror $mirror${security:+, security $security}"

rm -rf "$out"
mkdir -p "$out/deb"
work=$(mktemp -d "${TMPDIR:-/tmp}/tessellon-image.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Trixie's sources in deb822 form, in /etc/apt/sources.list.d/ of both
# roots: the APT configuration that tessellon generates names a source list
# of its own in place of /etc/apt/sources.list, and keeps only the parts.
{
  printf 'Types: deb\nURIs: %s\nSuites: %s %s-updates\nComponents: main\n' "$mirror" "$suite" "$suite"
  printf 'Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg\n'
  if [[ -n $security ]]; then
    printf '\nTypes: deb\nURIs: %s\nSuites: %s-security\nComponents: main\n' "$security" "$suite"
    printf 'Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg\n'
  fi
} >"$work/debian.sources"
commit=$(git rev-parse HEAD)
git archive --format=tar HEAD >"$work/src.tar"

# 1. The package, built and tested in trixie.
step "building the package in a $suite root (its test suite runs there; log: $out/package.log)"
if ! mmdebstrap --variant=apt --format=null \
  --customize-hook='mkdir -p "$1/build/src" "$1/build/out"' \
  --customize-hook="tar-in $work/src.tar /build/src" \
  --customize-hook='chroot "$1" apt-get build-dep -y /build/src' \
  --customize-hook="chroot \"\$1\" sh -c 'cd /build/src && DEB_BUILD_OPTIONS=parallel=$jobs dpkg-buildpackage -us -uc -b && mv ../*.deb /build/out/'" \
  --customize-hook="sync-out /build/out $out/deb" \
  "$suite" /dev/null "$work/debian.sources" >"$out/package.log" 2>&1; then
  tail -n 60 "$out/package.log" >&2
  fail "building the package; the whole log is in $out/package.log"
fi
deb=$(find "$out/deb" -name 'tessellon_*.deb' | head -n 1)
[[ -n $deb ]] || fail "the package build left no tessellon_*.deb"
passed=$(grep -Eo '[0-9]+% tests passed, [0-9]+ tests failed out of [0-9]+' "$out/package.log" | tail -n 1 || true)
step "built $(basename "$deb")${passed:+ ($passed)}"

# 2. The runtime root. Its lists and APT binary cache are kept; the last
# hook builds once, as the image's users will, so that the binary cache is
# current for tessellon's view of the lists. The tool's APT cache directory
# and the two files in it are open to every user of the container (a run
# with --user, which cannot write the binary cache but reads it); the lock
# file, which only its owner may open, goes, so that such a run makes its
# own. The source
# cache, which only speeds up a rebuild after dpkg's status changes, and the
# downloaded packages are dropped.
step "making the runtime root (log: $out/rootfs.log)"
cp scripts/container-entrypoint.sh "$work/tessellon-entrypoint"
warm='set -e
mkdir /tmp/warm-up
cd /tmp/warm-up
/usr/local/bin/tessellon-entrypoint build registry.tessellon.dev/tessellon/debian-bootc:latest
test -s output/manifest.json'
# The tar file gets no time later than the start of its mmdebstrap run (the
# root is made reproducible so), and apt-cache takes its binary cache for
# stale when a package list or dpkg's status file has another time than the
# one it recorded: those files get that time before the warm-up build
# records them.
epoch=$(date +%s)
if ! SOURCE_DATE_EPOCH=$epoch mmdebstrap --variant=apt --format=tar \
  --skip=cleanup/apt/lists --skip=cleanup/apt/cache \
  --aptopt='Acquire::Languages "none"' \
  --customize-hook="upload $deb /tmp/tessellon.deb" \
  --customize-hook='chroot "$1" apt-get install -y --no-install-recommends /tmp/tessellon.deb' \
  --customize-hook="upload $work/tessellon-entrypoint /usr/local/bin/tessellon-entrypoint" \
  --customize-hook='chmod 0755 "$1/usr/local/bin/tessellon-entrypoint"' \
  --customize-hook='mkdir -p "$1/etc/tessellon" && cp "$1/usr/share/doc/tessellon/examples/registry.yaml" "$1/etc/tessellon/registry.yaml"' \
  --customize-hook='mv "$1/etc/apt/sources.list.d/0000debian.sources" "$1/etc/apt/sources.list.d/debian.sources"' \
  --customize-hook="find \"\$1/var/lib/apt/lists\" \"\$1/var/lib/dpkg/status\" -newermt @$epoch -exec touch -h -d @$epoch {} +" \
  --customize-hook="chroot \"\$1\" sh -c '$warm'" \
  --customize-hook='chmod 0777 "$1/aptcache" && chmod 0666 "$1/aptcache/apt.conf" "$1/aptcache/sources.list" && rm -f "$1/aptcache/.tessellon.lock"' \
  --customize-hook='rm -rf "$1"/var/cache/apt/srcpkgcache.bin "$1"/var/cache/apt/archives/*.deb "$1"/var/cache/apt/archives/partial/*' \
  "$suite" "$work/rootfs.tar" "$work/debian.sources" >"$out/rootfs.log" 2>&1; then
  tail -n 60 "$out/rootfs.log" >&2
  fail "making the runtime root; the whole log is in $out/rootfs.log"
fi
step "runtime root: $(du -m "$work/rootfs.tar" | cut -f1) MB"

# 3. The image.
step "importing $image"
old=$(podman image inspect --format '{{.Id}}' "$image" 2>/dev/null || true)
podman import \
  --change 'ENTRYPOINT ["/usr/local/bin/tessellon-entrypoint"]' \
  --change 'WORKDIR /work' \
  --change "LABEL org.opencontainers.image.title=tessellon" \
  --change "LABEL org.opencontainers.image.revision=$commit" \
  --change "LABEL dev.tessellon.debian=$suite" \
  --message "tessellon $commit on Debian $suite" \
  "$work/rootfs.tar" "$image" >"$out/import.log" 2>&1 || { cat "$out/import.log" >&2; fail "podman import"; }
new=$(podman image inspect --format '{{.Id}}' "$image")
# The image this one replaces keeps no name; nothing else refers to it.
if [[ -n $old && $old != "$new" ]]; then
  podman image rm "$old" >/dev/null 2>&1 || true
fi
step "done: $image (commit ${commit:0:12}, $(podman image inspect --format '{{.Size}}' "$image" | awk '{ printf "%d MB", $1 / 1e6 }'))"
