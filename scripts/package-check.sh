#!/usr/bin/env bash
# Builds the Debian package from a clean copy of the tree (running the test
# suite as the package build does), checks it with lintian, installs it,
# tries the installed programs, manual pages and completion scripts, and
# removes it again. Installs and removes system packages: meant for CI and
# throw-away machines. The copy, the build log and the .deb stay in
# build-package/. JOBS sets the number of parallel build jobs.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh --package

sudo=()
if [[ $(id -u) -ne 0 ]]; then
  sudo=(sudo)
fi

out=$PWD/build-package
rm -rf "$out"
mkdir -p "$out/src"
scratch=$(mktemp -d "${TMPDIR:-/tmp}/tessellon-package-check.XXXXXX")
# The container root the build below makes: its own name, removed afterwards.
image=package-check-$$:latest
installed=false
cleanup() {
  if $installed; then "${sudo[@]}" dpkg --purge tessellon >/dev/null || true; fi
  rm -rf "$scratch" "/tmp/container-root/$image"
}
trap cleanup EXIT

step() { echo "package-check: $*"; }
fail() {
  echo "package-check: FAILED: $*" >&2
  exit 1
}

# A clean copy: the files git tracks or would track, as they are now.
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git ls-files -z --cached --others --exclude-standard |
    tar -c --null --ignore-failed-read -T - 2>/dev/null | tar -x -C "$out/src"
else
  tar -c --exclude=./.git --exclude='./build*' --exclude=./output . | tar -x -C "$out/src"
fi
version=$(cd "$out/src" && dpkg-parsechangelog -S Version)

step "building tessellon $version"
start=$SECONDS
if ! (cd "$out/src" && DEB_BUILD_OPTIONS="parallel=${JOBS:-$(nproc)}" dpkg-buildpackage -us -uc -b) \
  >"$out/build.log" 2>&1; then
  tail -n 100 "$out/build.log" >&2
  fail "dpkg-buildpackage; the whole log is in $out/build.log"
fi
grep -E '^[0-9]+% tests passed' "$out/build.log" || fail "the package build ran no tests"
step "built in $((SECONDS - start)) s"
deb=$out/tessellon_${version}_$(dpkg --print-architecture).deb
changes=${deb%.deb}.changes

step "lintian"
lintian --fail-on error,warning "$changes" || fail "lintian reports errors or warnings"

step "installing $deb"
installed=true
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "$deb" >"$out/install.log" 2>&1 ||
  { cat "$out/install.log" >&2; fail "apt-get install"; }
[[ $(command -v tessellon) == /usr/bin/tessellon ]] || fail "tessellon is not /usr/bin/tessellon"

step "the installed programs"
cd "$scratch"
mkdir home
export HOME=$scratch/home
[[ $(tessellon version | head -n 1) == "tessellon v$version" ]] || fail "tessellon version does not name $version"
[[ $(tessellon-minimal version 2>/dev/null | head -n 1) == "tessellon v$version" ]] ||
  fail "tessellon-minimal version does not name $version"

step "the manual pages"
for page in tessellon tessellon-build tessellon-diagnose tessellon-version tessellon-completion tessellon-minimal; do
  [[ $(man -w "$page") == "/usr/share/man/man1/$page.1.gz" ]] || fail "man -w $page"
  rendered=$(MANWIDTH=80 man "$page" 2>&1) || fail "man $page"
  [[ $rendered == *$'\nNAME\n'* ]] || fail "man $page does not render"
done

step "a build with the installed definitions and example configuration"
# The tests' fake apt-cache lists the names it is asked about, so the
# manifest shows which package list the program read.
mkdir fake
install -m 0755 "$out/src/tests/support/fake-apt-cache" fake/apt-cache
PATH=$scratch/fake:$PATH tessellon build --config /usr/share/doc/tessellon/examples/registry.yaml \
  --distro-def-path /usr/share/tessellon/defs --aptcache "$scratch/aptcache" \
  "registry.tessellon.dev/tessellon/$image" >build.out 2>&1 || { cat build.out >&2; fail "tessellon build"; }
# qemu-guest-agent is in the installed qcow2 list, not in the built-in default.
grep -q '"qemu-guest-agent"' output/manifest.json || fail "the manifest does not hold the installed qcow2 packages"

step "the completion scripts where the shells look"
bash_dir=$(pkg-config --variable=completionsdir bash-completion)
[[ -f $bash_dir/tessellon ]] || fail "no tessellon in $bash_dir"
bash -c 'source /usr/share/bash-completion/bash_completion; __load_completion tessellon && complete -p tessellon' \
  >/dev/null || fail "bash-completion does not load the tessellon completion"
zsh -fc 'for d in $fpath; do [[ -f $d/_tessellon ]] && exit 0; done; exit 1' || fail "no _tessellon in zsh's fpath"
fish -c 'for d in $fish_complete_path; test -f $d/tessellon.fish; and exit 0; end; exit 1' ||
  fail "no tessellon.fish in fish's completion path"
[[ $(fish -c 'complete -C"tessellon bui"') == build* ]] || fail "fish does not complete tessellon"

step "removing the package"
"${sudo[@]}" dpkg --purge tessellon >/dev/null
installed=false
[[ ! -e /usr/bin/tessellon && ! -e /usr/share/man/man1/tessellon.1.gz ]] || fail "files left after removal"
step "passed"
