#!/usr/bin/env bash
# Configures and builds one tree, everything or the targets named after --:
#   scripts/build.sh DIR [cmake options...] [-- TARGET...]
# The tree is configured only when it is new or its options (or compilers)
# changed since the last configure; otherwise ninja rebuilds what changed,
# re-running CMake itself where a CMakeLists.txt did. Without options an
# existing tree keeps whatever it was configured with. Compiles go through
# ccache where it is installed.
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
given="${options[*]}"
if command -v ccache >/dev/null; then
  options+=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  # Paths under the source tree hash as relative ones: another checkout of
  # the same sources finds the same cache entries.
  export CCACHE_BASEDIR=$PWD
fi
stamp="$dir/.build-options"
wanted="${CC:-} ${CXX:-} $given"
configure=no
[ -f "$dir/build.ninja" ] || configure=yes
if [ -n "$given" ] && [ "$(cat "$stamp" 2>/dev/null)" != "$wanted" ]; then configure=yes; fi
if [ $configure = yes ]; then
  cmake -S . -B "$dir" -G Ninja "${options[@]}" >/dev/null
  echo "$wanted" >"$stamp"
fi
cmake --build "$dir" --parallel "$(nproc)" "${targets[@]}"
