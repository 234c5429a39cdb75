#!/usr/bin/env bash
# Builds the Debian package from a clean copy of the tree, checks it with
# lintian, and runs its autopkgtest (debian/tests) on this machine with the
# null runner: the package is installed, the installed programs, manual
# pages, a build and the completion scripts are tried, and the package is
# purged again. The package build skips the test suite (nocheck), which CI
# has already run twice. Installs and removes system packages: meant for CI
# and throw-away machines. The copy, the logs and the .deb stay in
# build-package/. JOBS sets the number of parallel build jobs.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/lib.sh
. scripts/lib.sh

scripts/install-deps.sh --package

out=$PWD/build-package
rm -rf "$out"
mkdir -p "$out/src"
installed=false
cleanup() {
  if $installed; then as_root dpkg --purge tessellon >/dev/null || true; fi
}
trap cleanup EXIT

package_status=$(dpkg-query -W -f='${Status}' tessellon 2>/dev/null) || true
if [[ $package_status == *' ok installed' ]]; then
  fail "tessellon is installed already; the check would remove it"
fi

# A clean copy: the files git tracks or would track, as they are now.
tree_tar | tar -x -C "$out/src"
version=$(cd "$out/src" && dpkg-parsechangelog -S Version)

step "building tessellon $version"
start=$SECONDS
if ! (cd "$out/src" && DEB_BUILD_OPTIONS="nocheck parallel=${JOBS:-$(nproc)}" dpkg-buildpackage -us -uc -b) \
  >"$out/build.log" 2>&1; then
  tail -n 100 "$out/build.log" >&2
  fail "dpkg-buildpackage; the whole log is in $out/build.log"
fi
step "built in $((SECONDS - start)) s"
deb=$out/tessellon_${version}_$(dpkg --print-architecture).deb
changes=${deb%.deb}.changes

step "lintian"
lintian --fail-on error,warning "$changes" || fail "lintian reports errors or warnings"

# The null runner installs the package and the tests' dependencies on this
# machine and leaves them there: the package is purged afterwards.
step "autopkgtest"
start=$SECONDS
installed=true
as_root autopkgtest --output-dir "$out/autopkgtest" "$deb" "$out/src/" -- null >"$out/autopkgtest.log" 2>&1 ||
  { tail -n 100 "$out/autopkgtest.log" >&2; fail "autopkgtest; the whole log is in $out/autopkgtest.log"; }
step "autopkgtest passed in $((SECONDS - start)) s"

step "removing the package"
as_root dpkg --purge tessellon >/dev/null
installed=false
[[ ! -e /usr/bin/tessellon && ! -e /usr/share/man/man1/tessellon.1.gz ]] || fail "files left after removal"
step "passed"
