#!/usr/bin/env bash
# Configures and builds one tree, everything or the targets named after --:
#   scripts/build.sh DIR [cmake options...] [-- TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."
dir=$1
shift
options=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
  options+=("$1")
  shift
done
targets=()
if [ $# -gt 0 ]; then
  shift
  for t in "$@"; do targets+=(--target "$t"); done
fi
cmake -S . -B "$dir" -G Ninja "${options[@]}" >/dev/null
cmake --build "$dir" --parallel "$(nproc)" "${targets[@]}"
