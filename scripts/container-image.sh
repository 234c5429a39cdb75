#!/usr/bin/env bash
# Builds the container image localhost/tessellon:trixie from Debian's archive
# alone, without a container registry:
#
#   1. a Debian trixie root (mmdebstrap) builds the Debian package from the
#      committed tree (git archive HEAD);
#   2. a second trixie root holds apt and gets the image's set-up,
#      scripts/container-setup.sh: that package, trixie's package lists of
#      the five architectures and the builds that warm them;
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

# shellcheck source=scripts/lib.sh
. scripts/lib.sh
# Each step says how far into the run it starts.
start=$SECONDS
timed() { step "[$((SECONDS - start)) s] $*"; }

[[ $(id -u) -eq 0 ]] || fail "run as root: the roots are made in mmdebstrap's root mode and imported into root's podman"
git rev-parse --verify -q HEAD >/dev/null || fail "not a git checkout with a commit: the image is built from git archive HEAD"

timed "installing what is missing"
scripts/install-deps.sh --container

# The first site of this machine's APT sources that serves the suite whose
# codename is given, as apt itself reads them (by the codename its lists
# name, else by the suite the sources name), or nothing.
sourceSite() {
  local field sites
  for field in Codename Release; do
    sites=$(apt-get indextargets --format '$(SITE)' 'Created-By: Packages' "$field: $1")
    if [[ -n $sites ]]; then
      echo "${sites%%$'\n'*}"
      return
    fi
  done
}

# shellcheck source=/dev/null
codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
mirror=${MIRROR:-}
security=${SECURITY_MIRROR:-}
if [[ -z $mirror && -n $codename ]]; then
  mirror=$(sourceSite "$codename")
fi
if [[ -z $security && -n $codename ]]; then
  security=$(sourceSite "$codename-security")
fi
[[ -n $mirror ]] || fail "no Debian mirror found in this machine's APT sources; set MIRROR"
mirror=${mirror%/}
security=${security%/}
timed "mirror $mirror${security:+, security $security}"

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
# The image's set-up and entry point of the same commit.
git show HEAD:scripts/container-setup.sh >"$work/container-setup.sh"
git show HEAD:scripts/container-entrypoint.sh >"$work/tessellon-entrypoint"

# 1. The package, built in trixie. Its test suite runs on trixie elsewhere
# in CI (scripts/test.sh in a fresh trixie root), so the build skips it.
timed "building the package in a $suite root (log: $out/package.log)"
if ! mmdebstrap --variant=apt --format=null \
  --customize-hook='mkdir -p "$1/build/src" "$1/build/out"' \
  --customize-hook="tar-in $work/src.tar /build/src" \
  --customize-hook='chroot "$1" apt-get build-dep -y -P nocheck /build/src' \
  --customize-hook="chroot \"\$1\" sh -c 'cd /build/src && DEB_BUILD_PROFILES=nocheck DEB_BUILD_OPTIONS=\"nocheck parallel=$jobs\" dpkg-buildpackage -us -uc -b && mv ../*.deb /build/out/'" \
  --customize-hook="sync-out /build/out $out/deb" \
  "$suite" /dev/null "$work/debian.sources" >"$out/package.log" 2>&1; then
  tail -n 60 "$out/package.log" >&2
  fail "building the package; the whole log is in $out/package.log"
fi
debs=("$out"/deb/tessellon_*.deb)
[[ -f ${debs[0]} ]] || fail "the package build left no tessellon_*.deb"
deb=${debs[0]}
timed "built $(basename "$deb")"

# 2. The runtime root: apt, then the image's set-up (scripts/container-setup.sh,
# which the Containerfile runs too) with the package and the entry point.
# Its lists and APT binary cache are kept. The tar file gets no time later
# than the start of its mmdebstrap run (the root is made reproducible so);
# the set-up gives the lists and dpkg's status that time before its builds,
# so that the binary cache they leave stays current.
timed "making the runtime root (log: $out/rootfs.log)"
epoch=$(date +%s)
if ! SOURCE_DATE_EPOCH=$epoch mmdebstrap --variant=apt --format=tar \
  --skip=cleanup/apt/lists --skip=cleanup/apt/cache \
  --aptopt='Acquire::Languages "none"' \
  --customize-hook='mv "$1/etc/apt/sources.list.d/0000debian.sources" "$1/etc/apt/sources.list.d/debian.sources"' \
  --customize-hook="upload $deb /tmp/tessellon.deb" \
  --customize-hook="upload $work/tessellon-entrypoint /tmp/tessellon-entrypoint" \
  --customize-hook="upload $work/container-setup.sh /tmp/container-setup.sh" \
  --customize-hook="chroot \"\$1\" env SOURCE_DATE_EPOCH=$epoch bash /tmp/container-setup.sh /tmp/tessellon.deb /tmp/tessellon-entrypoint" \
  --customize-hook='rm -f "$1/tmp/container-setup.sh"' \
  "$suite" "$work/rootfs.tar" "$work/debian.sources" >"$out/rootfs.log" 2>&1; then
  tail -n 60 "$out/rootfs.log" >&2
  fail "making the runtime root; the whole log is in $out/rootfs.log"
fi
timed "runtime root: $(du -m "$work/rootfs.tar" | cut -f1) MB"

# 3. The image.
timed "importing $image"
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
timed "done: $image (commit ${commit:0:12}, $(podman image inspect --format '{{.Size}}' "$image" | awk '{ printf "%d MB", $1 / 1e6 }'))"
