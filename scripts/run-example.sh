#!/usr/bin/env bash
# Installs what is missing, builds, and writes ./output/manifest.json for the
# example image with the example configuration and the machine's apt-cache.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
# Only the program the example runs; scripts/test.sh builds the rest.
TARGET=tessellon scripts/build.sh build >/dev/null
./build/cmd/tessellon/tessellon build --config example/registry.yaml --aptcache "${TMPDIR:-/tmp}/tessellon-aptcache" \
  registry.tessellon.dev/tessellon/debian-bootc:latest
