#!/usr/bin/env bash
# Runs every test, warnings as errors: the source format check, the
# optimised build with its tests, the AddressSanitizer +
# UndefinedBehaviorSanitizer build with its tests (but the statistics over
# many seeds and the browser's rendering of the report), a Clang build (compiled only: its tests are those of the
# other two) and the fuzz targets, each for a bounded count of inputs. The
# results store's tests run against a real PostgreSQL server: a throw-away
# cluster under the build tree, started here and stopped on the way out,
# whatever the tests did. Each tree is configured
# once and then only rebuilt where sources changed (scripts/build.sh), with
# ccache where it is installed.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=$(nproc)

scripts/check-format.sh

# Release: GCC's optimiser gives warnings of its own, and every test runs.
scripts/build.sh build -DCMAKE_BUILD_TYPE=Release -DKEB_WERROR=ON
trap 'scripts/pg-cluster.sh stop build/pg' EXIT
ZAVRUN_TEST_PG=$(scripts/pg-cluster.sh start build/pg)
export ZAVRUN_TEST_PG
ctest --test-dir build --output-on-failure --parallel "$jobs"

# RelWithDebInfo under the sanitizers: only the code they check is built,
# so no benchmarks; none of the statistics over many seeds (label
# "statistics"), which run the code the other tests run, only more often,
# nor the report rendered by Chromium (label "rendering"), whose time is the
# browser's, not ours.
scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKEB_SANITIZE=ON -DKEB_BENCH=OFF -DKEB_WERROR=ON
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure --parallel "$jobs" --label-exclude "statistics|rendering"

# Debug with Clang, compiled and linked only: no debug information, which
# changes no diagnostic and only slows the compile.
CC=clang CXX=clang++ scripts/build.sh build-clang -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_FLAGS_DEBUG=-O0 \
  -DCMAKE_CXX_FLAGS_DEBUG=-O0 -DKEB_WERROR=ON

# The fuzz targets (fuzz/): Clang's libFuzzer with ASan and UBSan, only
# they and what they link built, each run for a bounded count of inputs
# from its checked-in corpus.
CC=clang CXX=clang++ BUILD_TARGET=fuzz scripts/build.sh build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKEB_FUZZ=ON \
  -DKEB_BENCH=OFF -DKEB_WERROR=ON
ctest --test-dir build-fuzz --output-on-failure --parallel "$jobs" -R '^fuzz\.'
