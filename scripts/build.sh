#!/usr/bin/env bash
# Configures and builds one tree, everything or the targets named after --:
#   scripts/build.sh DIR [cmake options...] [-- TARGET...]
# (BUILD_TARGET=NAME builds that target alone, as does `-- NAME`).
# The tree is configured only when it is new or its options (or compilers)
# changed since the last configure; otherwise ninja rebuilds what changed,
# re-running CMake itself where a CMakeLists.txt did. Without options an
# existing tree keeps whatever it was configured with. Compiles go through
# ccache where it is installed.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=$1
shift
given=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
  given+=("$1")
  shift
done
targets=()
if [ $# -gt 0 ]; then
  shift
  for t in "$@"; do targets+=(--target "$t"); done
fi
if [ -n "${BUILD_TARGET:-}" ]; then targets+=(--target "$BUILD_TARGET"); fi
options=()
if command -v ccache >/dev/null; then
  # Paths under the source tree hash as relative ones, and debug
  # information names them relative to the checkout, so the directory a
  # compile runs in need not be hashed: another checkout of the same
  # sources finds the same cache entries, debug builds too.
  export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=1
  options+=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache
    "-DCMAKE_C_FLAGS=-fdebug-prefix-map=$PWD=." "-DCMAKE_CXX_FLAGS=-fdebug-prefix-map=$PWD=.")
fi
options+=("${given[@]}")
stamp="$dir/.build-options"
wanted="${CC:-} ${CXX:-} ${given[*]}"
configure=no
[ -f "$dir/build.ninja" ] || configure=yes
if [ ${#given[@]} -gt 0 ] && [ "$(cat "$stamp" 2>/dev/null)" != "$wanted" ]; then configure=yes; fi
if [ $configure = yes ]; then
  cmake -S . -B "$dir" -G Ninja "${options[@]}" >/dev/null
  echo "$wanted" >"$stamp"
fi
cmake --build "$dir" --parallel "$(nproc)" "${targets[@]}"
