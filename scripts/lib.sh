# Shell helpers of the scripts in this directory, which source it (it is not
# run on its own). Messages start with the name of the script that runs.
# shellcheck shell=bash
script_name=${0##*/}
script_name=${script_name%.sh}

step() { echo "$script_name: $*"; }

# Says what failed, and ends the script.
fail() {
  echo "$script_name: FAILED: $*" >&2
  exit 1
}

# Runs a command as root: through sudo unless root already.
as_root() {
  if ((EUID == 0)); then
    "$@"
  else
    sudo "$@"
  fi
}

# Writes to standard output a tar stream of the tree as it is now: the files
# git tracks or would track, or, outside a git checkout, everything but .git,
# the build directories and output/. Run from the top of the tree.
tree_tar() {
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files -z --cached --others --exclude-standard | tar -c --null --ignore-failed-read -T - 2>/dev/null
  else
    tar -c --exclude=./.git --exclude='./build*' --exclude=./output .
  fi
}
