#!/usr/bin/env bash
# Wall time of a build in a fresh container of the image (default
# localhost/tessellon:trixie, as scripts/container-image.sh makes it: APT's
# binary cache shipped warm) against a build in the same container right
# after its package lists were touched (the cache must be rebuilt). Each of
# ROUNDS (default 5) container runs times both, then a third build; medians
# are shown, and the ratio fresh / after touch.
#
#   bench/container_warm.sh [IMAGE]
set -euo pipefail
image=${1:-localhost/tessellon:trixie}
rounds=${ROUNDS:-5}

run=(podman run --rm --network none)
if ! "${run[@]}" --entrypoint /bin/true "$image" >/dev/null 2>&1; then
  # Where crun cannot set its default limits (some sandboxes).
  run+=(--runtime runc --ulimit nofile=20000:20000 --ulimit nproc=32768:32768)
fi

# shellcheck disable=SC2016 # expanded inside the container
inside='set -e
cd /tmp && mkdir bench && cd bench
now() { date +%s.%N; }
timed() {
  local start=$(now)
  tessellon-entrypoint build registry.tessellon.dev/tessellon/debian-bootc:latest >/dev/null 2>err ||
    { cat err >&2; exit 1; }
  if grep -q "using mock" err; then cat err >&2; exit 1; fi
  awk -v a="$start" -v b="$(now)" "BEGIN { printf \"%.3f \", b - a }"
}
timed
touch /var/lib/apt/lists/*
timed
timed
echo'

fresh=() touched=() again=()
for ((round = 0; round < rounds; round++)); do
  read -r f t a < <("${run[@]}" --entrypoint bash "$image" -c "$inside")
  fresh+=("$f") touched+=("$t") again+=("$a")
done
median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
fresh_s=$(median "${fresh[@]}")
touched_s=$(median "${touched[@]}")
again_s=$(median "${again[@]}")
echo "image: $image; rounds: $rounds"
echo "build in a fresh container:         ${fresh_s} s   (${fresh[*]})"
echo "build after touching the lists:     ${touched_s} s   (${touched[*]})"
echo "the build after that:               ${again_s} s   (${again[*]})"
echo "ratio fresh / after touching lists: $(awk -v a="$fresh_s" -v b="$touched_s" 'BEGIN { printf "%.2f", a / b }')"
