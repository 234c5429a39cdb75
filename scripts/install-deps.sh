#!/usr/bin/env bash
# Installs the Debian packages that building and testing tessellon need,
# skipping those already present, on Debian 12 (bookworm) and Debian 13
# (trixie). With --package, also what building and checking the Debian
# package needs; with --container, what scripts/container-image.sh needs.
# Refreshes the package lists first when a package cannot be found (a fresh
# machine or container has none). Uses sudo only when not run as root.
set -euo pipefail

packages=(
  g++ cmake make pkgconf
  libfmt-dev libyaml-cpp-dev nlohmann-json3-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  # Shells whose completion scripts the tests exercise.
  bash bash-completion fish zsh
  # The package resolver the program drives.
  apt
  # The manual page checks of the tests.
  mandoc man-db
  # The fuzzing harnesses of scripts/fuzz.sh (and the clang runtime that
  # matches this release's clang, added below).
  clang
  # The format and lint checks of scripts/lint.sh.
  clang-format clang-tidy
)
case ${1:-} in
--package) packages+=(autopkgtest debhelper dpkg-dev lintian) ;;
--container) packages=(git mmdebstrap debian-archive-keyring podman runc) ;;
'') ;;
*)
  echo "usage: scripts/install-deps.sh [--package | --container]" >&2
  exit 2
  ;;
esac

sudo=()
if [[ $(id -u) -ne 0 ]]; then
  sudo=(sudo)
fi

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }
# The record must be the package's own: apt-cache reads a name it does not
# know as a pattern ("g++" matches other names).
known() { apt-cache show --no-all-versions "$1" 2>/dev/null | grep -qxF "Package: $1"; }
# The version of a package: the installed one, else the one apt would install.
version() {
  if installed "$1"; then
    dpkg-query -W -f='${Version}' "$1"
  else
    apt-cache show --no-all-versions "$1" 2>/dev/null | sed -n 's/^Version: //p' | head -n 1
  fi
}

# The packages not installed yet.
missing=()
findMissing() {
  missing=()
  for pkg in "${packages[@]}"; do
    installed "$pkg" || missing+=("$pkg")
  done
}

# The clang runtime (sanitizers, libFuzzer) is packaged per clang major
# version: libclang-rt-14-dev on Debian 12, libclang-rt-19-dev on Debian 13.
addClangRuntime() {
  local clang
  clang=$(version clang)
  # 1:14.0-55.7~deb12u1 -> 14
  clang=${clang#*:}
  clang=${clang%%[.~+-]*}
  if [[ -n $clang ]]; then
    packages+=("libclang-rt-$clang-dev")
  fi
}

# Refreshes the lists, once, when a package to install is unknown to them.
refreshed=false
refreshIfUnknown() {
  findMissing
  $refreshed && return
  for pkg in "${missing[@]}"; do
    if ! known "$pkg"; then
      echo "Refreshing the package lists: $pkg is not in them"
      "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update
      refreshed=true
      return
    fi
  done
}

refreshIfUnknown
if [[ " ${packages[*]} " == *" clang "* ]]; then
  addClangRuntime
  refreshIfUnknown
  findMissing
fi

if ((${#missing[@]} == 0)); then
  exit 0
fi

unknown=()
for pkg in "${missing[@]}"; do
  known "$pkg" || unknown+=("$pkg")
done
if ((${#unknown[@]} > 0)); then
  echo "install-deps.sh: not in this machine's package lists, even after apt-get update: ${unknown[*]}" >&2
  exit 1
fi

echo "Installing: ${missing[*]}"
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
