#!/usr/bin/env bash
# Runs every test, warnings as errors: the optimised build with its tests,
# the AddressSanitizer + UndefinedBehaviorSanitizer build with its tests
# (but the statistics over many seeds),
# a Clang build (compiled only: its tests are those of the other two), the
# fuzz targets and the source format check. The results store's tests run against a real
# PostgreSQL server: a throw-away cluster under the build tree, started
# here and stopped on the way out, whatever the tests did.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=$(nproc)

scripts/build.sh build -DCMAKE_BUILD_TYPE=Release -DKEB_WERROR=ON
trap 'scripts/pg-cluster.sh stop build/pg' EXIT
ZAVRUN_TEST_PG=$(scripts/pg-cluster.sh start build/pg)
export ZAVRUN_TEST_PG
ctest --test-dir build --output-on-failure --parallel "$jobs"

scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKEB_SANITIZE=ON -DKEB_BENCH=OFF -DKEB_WERROR=ON
# The statistics over many seeds (label "statistics") run the code the
# other tests run, only more often: the optimised build runs them.
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure --parallel "$jobs" --label-exclude statistics

CC=clang CXX=clang++ scripts/build.sh build-clang -DCMAKE_BUILD_TYPE=Debug -DKEB_WERROR=ON

# The fuzz targets (fuzz/): Clang's libFuzzer with ASan and UBSan, each run
# for a bounded count of inputs from its checked-in corpus.
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKEB_FUZZ=ON \
  -DKEB_BENCH=OFF -DKEB_WERROR=ON >/dev/null
cmake --build build-fuzz --parallel "$jobs" --target fuzz
ctest --test-dir build-fuzz --output-on-failure --parallel "$jobs" -R '^fuzz\.'

scripts/check-format.sh
