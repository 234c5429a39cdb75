#!/usr/bin/env bash
# Installs what building and testing tessellon need, on Debian 12 (bookworm)
# and Debian 13 (trixie): the build dependencies that debian/control names
# (apt-get build-dep), and beside them the tools that only the tests, the
# benchmarks and the checks use. With --package, also what building and
# checking the Debian package needs; with --container, only what
# scripts/container-image.sh needs. Installs nothing, and asks for no root,
# when everything is present. Refreshes the package lists once when apt
# cannot satisfy the list from them (a fresh machine or container has none).
# Uses sudo only when not run as root.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/lib.sh
. scripts/lib.sh

# What the tests, benchmarks and checks use beyond the build dependencies:
# the benchmark library, clang with its runtime (sanitizers and libFuzzer;
# Debian's libclang-rt-dev matches the release's default clang) for
# scripts/fuzz.sh, and the format, lint and shell checks of scripts/lint.sh.
extras=(libbenchmark-dev clang libclang-rt-dev clang-format clang-tidy shellcheck)
build_deps=true
case ${1:-} in
--package) extras+=(autopkgtest lintian) ;;
--container)
  build_deps=false
  extras=(git mmdebstrap debian-archive-keyring podman runc)
  ;;
'') ;;
*)
  echo "usage: scripts/install-deps.sh [--package | --container]" >&2
  exit 2
  ;;
esac

apt_get() { as_root env DEBIAN_FRONTEND=noninteractive LC_ALL=C apt-get "$@"; }

# One request to apt at a time: "build-dep ./" or "install NAME...". A
# simulation, which needs no root, tells whether anything is missing; its
# output is read whole, never through a pipe that could stop early.
refreshed=false
request() {
  local plan
  if ! plan=$(LC_ALL=C apt-get -s --no-install-recommends "$@" 2>&1); then
    if $refreshed; then
      echo "$plan" >&2
      fail "apt cannot satisfy \"apt-get $*\", even after apt-get update"
    fi
    echo "Refreshing the package lists: apt cannot satisfy \"apt-get $*\" from them"
    apt_get update
    refreshed=true
    request "$@"
    return
  fi
  [[ $'\n'$plan == *$'\n'Inst\ * ]] || return 0
  echo "Installing what \"apt-get $*\" needs"
  install_really "$@"
}

# The real run. A failed download from lists gone stale refreshes them once.
install_really() {
  if apt_get -y --no-install-recommends "$@"; then return; fi
  if $refreshed; then fail "apt-get $*"; fi
  echo "Refreshing the package lists: installing failed with the present ones"
  apt_get update
  refreshed=true
  apt_get -y --no-install-recommends "$@" || fail "apt-get $*, with the package lists refreshed"
}

if $build_deps; then
  request build-dep ./
fi
# Present packages stay as they are, newer versions or not.
request install --no-upgrade "${extras[@]}"
