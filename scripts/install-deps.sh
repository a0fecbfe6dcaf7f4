#!/usr/bin/env bash
# Installs what the build, the tests and the tools need (Debian packages),
# saying what it installs and showing apt's progress. Does nothing when
# everything is already there. PostgreSQL's server runs the results
# store's tests (scripts/pg-cluster.sh). Chromium renders the HTML report in its
# test; where Debian has no chromium package that test is skipped. A
# one-node Slurm cluster (slurm-wlm) runs scripts/zavrun-array.sh in its test.
set -euo pipefail

packages=(
  cmake ninja-build g++ clang libclang-rt-dev clang-format pkg-config git ccache
  libgtest-dev libbenchmark-dev
  nlohmann-json3-dev libpng-dev python3-jsonschema
  libfuse3-dev fuse3 socat
  libsqlite3-dev libpq-dev postgresql
  libssl-dev
  libtomlplusplus-dev
  slurm-wlm
)
optional=(chromium)

installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"
}

missing=()
for p in "${packages[@]}"; do
  installed "$p" || missing+=("$p")
done
missing_optional=()
for p in "${optional[@]}"; do
  installed "$p" || missing_optional+=("$p")
done
[ ${#missing[@]} -eq 0 ] && [ ${#missing_optional[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
echo "install-deps: updating the package lists"
$sudo apt-get update
if [ ${#missing[@]} -ne 0 ]; then
  echo "install-deps: installing ${missing[*]}"
  $sudo apt-get install -y "${missing[@]}"
fi
for p in "${missing_optional[@]}"; do
  echo "install-deps: installing $p"
  if ! $sudo apt-get install -y "$p"; then
    echo "install-deps: $p cannot be installed here; the tests that need it are skipped"
  fi
done
