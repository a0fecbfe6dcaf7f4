#!/usr/bin/env bash
# Installs what the build, the tests and the tools need (Debian packages),
# saying what it installs and showing apt's progress. Does nothing when
# everything is already there. PostgreSQL's server runs the results
# store's tests (scripts/pg-cluster.sh). Chromium renders the HTML report in its
# test and drives the station page's (with Node's puppeteer-core, which that
# test installs with npm); where Debian has no chromium package, or no node
# or npm is found, those tests are skipped. A one-node Slurm cluster
# (slurm-wlm) runs scripts/zavrun-array.sh in its test. A package lock
# another process holds is waited for (INSTALL_DEPS_LOCK_WAIT_S, default
# 300 s), saying so.
set -euo pipefail

packages=(
  cmake ninja-build g++ clang libclang-rt-dev clang-format pkg-config git ccache
  libgtest-dev libbenchmark-dev
  nlohmann-json3-dev libpng-dev python3-jsonschema
  libfuse3-dev fuse3 socat
  libsqlite3-dev libpq-dev postgresql
  libssl-dev libcpp-httplib-dev
  libtomlplusplus-dev
  slurm-wlm
)
# Debian's nodejs comes without npm; a Node from elsewhere may bring its
# own npm, which then stands for the package.
optional=(chromium nodejs npm)

installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"
}

missing=()
for p in "${packages[@]}"; do
  installed "$p" || missing+=("$p")
done
missing_optional=()
for p in "${optional[@]}"; do
  installed "$p" || { [ "$p" = npm ] && command -v npm >/dev/null; } || missing_optional+=("$p")
done
[ ${#missing[@]} -eq 0 ] && [ ${#missing_optional[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive

# Another process may hold the package lock (an upgrade running in the
# background, another install): apt-get is tried again every few seconds,
# saying so, for at most lock_wait_s before giving up.
lock_wait_s=${INSTALL_DEPS_LOCK_WAIT_S:-300}
lock_retry_s=5
lock_timed_out=75
apt_get() {
  local err status holder pause waited=0
  err=$(mktemp)
  while :; do
    status=0
    $sudo apt-get "$@" 2>"$err" || status=$?
    if [ $status -eq 0 ] || ! grep -q 'Could not get lock' "$err"; then
      cat "$err" >&2
      rm -f "$err"
      return $status
    fi
    holder=$(grep -o 'held by process [0-9]* ([^)]*)' "$err" | head -n 1)
    holder=${holder:-held by another process}
    if [ $waited -ge "$lock_wait_s" ]; then
      echo "install-deps: the package lock is still ${holder} after ${waited} s; giving up" \
        "(INSTALL_DEPS_LOCK_WAIT_S=SECONDS waits longer)" >&2
      rm -f "$err"
      return $lock_timed_out
    fi
    [ $waited -eq 0 ] && echo "install-deps: the package lock is ${holder}; waiting for it, at most ${lock_wait_s} s"
    pause=$((lock_wait_s - waited < lock_retry_s ? lock_wait_s - waited : lock_retry_s))
    sleep $pause
    waited=$((waited + pause))
  done
}

# Whether the machine's package sources offer the package at all.
available() {
  apt-cache policy "$1" 2>/dev/null | grep -q 'Candidate: [^(]'
}

echo "install-deps: updating the package lists"
apt_get update
if [ ${#missing[@]} -ne 0 ]; then
  echo "install-deps: installing ${missing[*]}"
  apt_get install -y "${missing[@]}"
fi
for p in "${missing_optional[@]}"; do
  if ! available "$p"; then
    echo "install-deps: $p is not available from this machine's package sources; the tests that need it are skipped"
    continue
  fi
  echo "install-deps: installing $p"
  status=0
  apt_get install -y "$p" || status=$?
  if [ $status -eq $lock_timed_out ]; then
    echo "install-deps: $p is not installed (the package lock stayed held); the tests that need it are skipped"
  elif [ $status -ne 0 ]; then
    echo "install-deps: installing $p failed (apt-get status $status, above); the tests that need it are skipped"
  fi
done
