#!/usr/bin/env bash
# Runs the README's two commands, scripts/run-example.sh then scripts/test.sh,
# as on a new machine: as root in a fresh Debian root of SUITE (default
# trixie; bookworm too) made with mmdebstrap from Debian's archive, with the
# APT sources as mmdebstrap writes them (one-line /etc/apt/sources.list), no
# package lists and none of mmdebstrap's own APT settings, from a copy of
# this tree (the files git tracks or would track). The commands run as root
# in namespaces of their own, which take their mounts with them when they
# end; the root is removed afterwards, whether they passed or not. Run as
# root. JOBS sets the number of parallel build jobs and tests in the root
# (default: all cores).
# The whole log stays in build-fresh/SUITE.log.
#
#   scripts/fresh-root.sh            # Debian 13 (trixie)
#   scripts/fresh-root.sh bookworm   # Debian 12
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/lib.sh
. scripts/lib.sh

suite=${1:-trixie}
[[ $suite =~ ^[a-z]+$ ]] || fail "usage: scripts/fresh-root.sh [SUITE]"
((EUID == 0)) || fail "run as root: mmdebstrap makes the root in its root mode"
scripts/install-deps.sh --container
jobs=${JOBS:-$(nproc)}
log=$PWD/build-fresh/$suite.log
mkdir -p build-fresh

work=$(mktemp -d "${TMPDIR:-/tmp}/tessellon-fresh.XXXXXX")
root=$work/root
# The root is removed only once nothing is mounted on or below it, and never
# across a file system boundary.
cleanup() {
  if grep -qF " $root" /proc/mounts; then
    echo "$script_name: left $work in place: something is still mounted on or below its root" >&2
  else
    rm -rf --one-file-system "$work"
  fi
}
trap cleanup EXIT

start=$SECONDS
step "making a fresh $suite root (log: $log)"
# mmdebstrap's own clean-up leaves no package lists and none of its APT
# settings, as on a new machine; the sources stay in one-line form.
mmdebstrap --variant=minbase --format=directory "$suite" "$root" >"$log" 2>&1 ||
  { tail -n 40 "$log" >&2; fail "mmdebstrap $suite; the whole log is in $log"; }
cp /etc/resolv.conf "$root/etc/resolv.conf"
mkdir "$root/src"
tree_tar | tar -x -C "$root/src"

# The commands run in mount and process namespaces of their own whose root
# is the new one (pivot_root, not chroot: the suite makes user namespaces,
# which the kernel refuses to a chrooted process), with a proc of their own,
# the host's /dev and /sys, and a new machine's environment, none of this
# one's. When the namespaces end, so do their mounts and every process left
# in them.
run="cd /src && scripts/run-example.sh && scripts/test.sh"
# The set-up's "$1" is the new root, and what follows it the command.
# shellcheck disable=SC2016
enter='set -e
cd "$1"
mount --bind . .
cd "$1"
mount -t proc proc proc
mount --rbind /dev dev
mount --rbind /sys sys
mkdir .old
pivot_root . .old
cd /
umount -l /.old
rmdir /.old
shift
exec "$@"'
step "running the README's commands there with $jobs jobs"
if ! unshare --mount --pid --fork --kill-child --propagation private sh -c "$enter" sh "$root" \
  env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root JOBS="$jobs" \
  bash -c "$run" >>"$log" 2>&1; then
  tail -n 150 "$log" >&2
  fail "the README's commands in a fresh $suite root, after $((SECONDS - start)) s; the whole log is in $log"
fi
grep -E '^(✅ Manifest generated|[0-9]+% tests passed)' "$log" || true
step "passed in a fresh $suite root in $((SECONDS - start)) s"
