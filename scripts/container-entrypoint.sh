#!/bin/bash
# Entry point of the tessellon container image: runs tessellon with its
# arguments, and gives `build` the package definitions the image installs
# unless the caller names definitions of their own. The program's own
# default, ./data/defs, would be looked for in the caller's directory. The
# configuration comes from the search path, which ends at the image's
# /etc/tessellon/registry.yaml.
set -euo pipefail

defs=/usr/share/tessellon/defs
args=("$@")

# The global flags take no value, so the first word that is not a flag is
# the command.
command=-1
for i in "${!args[@]}"; do
  if [[ ${args[i]} != -* ]]; then
    command=$i
    break
  fi
done

if ((command >= 0)) && [[ ${args[command]} == build ]]; then
  for arg in "${args[@]:command+1}"; do
    [[ $arg == -- ]] && break
    if [[ $arg == --distro-def-path || $arg == --distro-def-path=* ]]; then
      exec tessellon "$@"
    fi
  done
  exec tessellon "${args[@]:0:command+1}" --distro-def-path "$defs" "${args[@]:command+1}"
fi
exec tessellon "$@"
