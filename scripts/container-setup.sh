#!/bin/bash
# The final set-up of the tessellon container image, run as root inside the
# image's Debian trixie root, whose APT sources name trixie, trixie-updates
# and trixie-security: scripts/container-image.sh runs it in the root it
# makes with mmdebstrap, the Containerfile in its last stage.
#
#   container-setup.sh DEB ENTRYPOINT
#
# installs the tessellon package DEB and the entry point ENTRYPOINT (both
# removed afterwards), fetches trixie's package lists of the five
# architectures tessellon builds for, keeps documentation, manual pages and
# translations out of the image, puts the example configuration at the end
# of the configuration search path, and builds once for each architecture,
# as a user of the image would. Those builds leave each architecture's APT
# cache directory holding the files a build for it writes (/aptcache for
# amd64, /aptcache-ARCH for the others; root's, 0755, files 0644), so a
# build as another user, who may not rewrite them, still gets its answers;
# and the last one, amd64's, leaves APT's binary cache current for
# tessellon's amd64 view of the lists. Where the image's file times are
# clamped to SOURCE_DATE_EPOCH afterwards (mmdebstrap's tar output), the
# lists and dpkg's status get that time before those builds: apt-cache takes
# its binary cache for stale when one of them has another time than it
# recorded.
set -euo pipefail

deb=$1
entrypoint=$2
ref=registry.tessellon.dev/tessellon/debian-bootc:latest
# amd64 last: its build leaves APT's binary cache for its view.
architectures=(arm64 armhf ppc64el s390x amd64)

step() { echo "container-setup: $*"; }
fail() {
  echo "container-setup: FAILED: $*" >&2
  exit 1
}

step "APT: binary cache kept, lists kept compressed, no translations"
# Debian's container image turns APT's binary cache off; the builds read it.
rm -f /etc/apt/apt.conf.d/docker-clean
cat >/etc/apt/apt.conf.d/90tessellon <<'EOF'
Acquire::Languages "none";
Acquire::GzipIndexes "true";
EOF

step "no documentation, manual pages or translations"
# The copyright files stay, as does the example configuration.
cat >/etc/dpkg/dpkg.cfg.d/90tessellon-no-docs <<'EOF'
path-exclude=/usr/share/doc/*
path-include=/usr/share/doc/*/copyright
path-include=/usr/share/doc/tessellon/examples/*
path-exclude=/usr/share/man/*
path-exclude=/usr/share/info/*
path-exclude=/usr/share/locale/*
path-include=/usr/share/locale/locale.alias
path-exclude=/usr/share/lintian/*
EOF
find /usr/share/doc -mindepth 1 ! -type d ! -name copyright -delete
find /usr/share/doc -mindepth 1 -depth -type d -empty -delete
rm -rf /usr/share/man/* /usr/share/info/* /usr/share/lintian/*
find /usr/share/locale -mindepth 1 -maxdepth 1 ! -name locale.alias -exec rm -rf {} +

step "trixie's package lists for ${architectures[*]}"
# The list of architectures is given to this update only: with it in APT's
# configuration, every view would read the lists of all five. A build's
# own configuration names its one architecture.
rm -rf /var/lib/apt/lists/*
list=$(
  IFS=,
  echo "${architectures[*]}"
)
apt-get -o APT::Architectures="$list" update

step "installing tessellon and the entry point"
DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "$deb"
install -m 0755 "$entrypoint" /usr/local/bin/tessellon-entrypoint
rm -f "$deb" "$entrypoint" /var/cache/apt/archives/*.deb /var/cache/apt/archives/partial/*
mkdir -p /etc/tessellon
cp /usr/share/doc/tessellon/examples/registry.yaml /etc/tessellon/registry.yaml

if [[ -n ${SOURCE_DATE_EPOCH:-} ]]; then
  find /var/lib/apt/lists /var/lib/dpkg/status -newermt "@$SOURCE_DATE_EPOCH" \
    -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
fi

warm=$(mktemp -d /tmp/warm-up.XXXXXX)
for arch in "${architectures[@]}"; do
  step "a build for $arch"
  rm -rf "$warm/output"
  if ! (cd "$warm" && tessellon-entrypoint build --target-arch "$arch" "$ref" >"$warm/out" 2>"$warm/err"); then
    cat "$warm/out" "$warm/err" >&2
    fail "the build for $arch failed"
  fi
  if [[ -s $warm/err ]]; then
    cat "$warm/err" >&2
    fail "the build for $arch wrote to standard error"
  fi
  [[ -s $warm/output/manifest.json ]] || fail "the build for $arch wrote no manifest"
done

step "clean-up"
# The lock files go, so a build as another user, who may not make one in
# root's directories, resolves unlocked as the program allows; the source
# cache only speeds up a rebuild after dpkg's status changes.
rm -rf "$warm" /tmp/container-root /var/cache/apt/srcpkgcache.bin
for arch in "${architectures[@]}"; do
  cache=/aptcache-$arch
  [[ $arch == amd64 ]] && cache=/aptcache
  rm -f "$cache/.tessellon.lock"
  chown root:root "$cache" "$cache/apt.conf" "$cache/sources.list"
  chmod 0755 "$cache"
  chmod 0644 "$cache/apt.conf" "$cache/sources.list"
done
step "done"
