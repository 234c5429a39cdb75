#!/bin/bash
# Entry point of the tessellon container image: runs tessellon with its
# arguments, and gives `build` the package definitions the image installs
# for the target architecture unless the caller names definitions of their
# own. The program's own default, ./data/defs, would be looked for in the
# caller's directory. The configuration comes from the search path, which
# ends at the image's /etc/tessellon/registry.yaml.
#
# amd64's definitions stand in /usr/share/tessellon/defs, each other
# architecture's in /usr/share/tessellon/defs/ARCH. The image keeps one APT
# cache directory per architecture, already holding the files a build for
# it writes (a build as a user who may not rewrite them then still gets its
# answers): /aptcache for amd64, the program's default, and /aptcache-ARCH
# for the others, given to `build` unless the caller names one.
set -euo pipefail

defs=/usr/share/tessellon/defs
args=("$@")

# The global flags take no value, so the first word that is not a flag is
# the command, as the program finds it: a lone `-` is a plain word, and a
# `--` before any ends the search.
command=-1
for i in "${!args[@]}"; do
  [[ ${args[i]} == -- ]] && break
  if [[ ${args[i]} != -?* ]]; then
    command=$i
    break
  fi
done
if ((command < 0)) || [[ ${args[command]} != build ]]; then
  exec tessellon "$@"
fi

# What the caller gave `build` before a `--`, after which every word is an
# image reference. The flags of build that take a value take the next word
# unless written FLAG=VALUE, so a value is never read as a flag or as `--`.
arch=
own_defs=0
own_cache=0
rest=("${args[@]:command+1}")
for ((i = 0; i < ${#rest[@]}; i++)); do
  arg=${rest[i]}
  [[ $arg == -- ]] && break
  case $arg in
  --target-arch=*) arch=${arg#*=} ;;
  --distro-def-path=*) own_defs=1 ;;
  --aptcache=*) own_cache=1 ;;
  --target-arch | --distro-def-path | --aptcache | --config | --type | --rootfs | --build-container)
    ((i + 1 < ${#rest[@]})) || break
    value=${rest[i + 1]}
    i=$((i + 1))
    case $arg in
    --target-arch) arch=$value ;;
    --distro-def-path) own_defs=1 ;;
    --aptcache) own_cache=1 ;;
    esac
    ;;
  esac
done

# An architecture the image has no set for (or none given, or an empty
# one, which the program reads as amd64) gets amd64's, and the program
# judges the name itself.
added=()
case $arch in
arm64 | armhf | ppc64el | s390x)
  ((own_defs)) || added+=(--distro-def-path "$defs/$arch")
  ((own_cache)) || added+=(--aptcache "/aptcache-$arch")
  ;;
*)
  ((own_defs)) || added+=(--distro-def-path "$defs")
  ;;
esac
exec tessellon "${args[@]:0:command+1}" "${added[@]}" "${rest[@]}"
