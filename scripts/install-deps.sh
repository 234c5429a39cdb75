#!/usr/bin/env bash
# Installs the Debian packages that building and testing tessellon need,
# skipping those already present. With --package, also what building and
# checking the Debian package needs. Uses sudo only when not run as root.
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
  # The fuzzing harnesses of scripts/fuzz.sh.
  clang libclang-rt-14-dev
  # The format and lint checks of scripts/lint.sh.
  clang-format clang-tidy
)
if [[ ${1:-} == --package ]]; then
  packages+=(autopkgtest debhelper dpkg-dev lintian)
fi

missing=()
for pkg in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$pkg")
  fi
done

if ((${#missing[@]} == 0)); then
  exit 0
fi

sudo=()
if [[ $(id -u) -ne 0 ]]; then
  sudo=(sudo)
fi
echo "Installing: ${missing[*]}"
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
