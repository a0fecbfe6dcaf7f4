#!/usr/bin/env bash
# The main job: builds zavrun (only what it needs), then runs the whole
# acceptance suite on the virtual board and writes its records and report
# to report/.
#   scripts/suite.sh [zavrun suite options, e.g. --seed 7 --fault atwd_a_ch0_noisy]
# (build/bin/zavrun faults lists the fault profiles.)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh build -- zavrun
# Replay commands name zavrun as a user types it: say how, where another
# zavrun (or none) is on the PATH.
bin=$(pwd)/build/bin
if [ "$(command -v zavrun || true)" != "$bin/zavrun" ]; then
  echo "suite: replay commands run as printed with zavrun on the PATH: export PATH=\"$bin:\$PATH\""
fi
mkdir -p report
status=0
build/bin/zavrun suite --json report/suite.json --junit report/suite.xml --html report/suite.html "$@" || status=$?
# zavrun ends with the verdict, the failed tests and where the reports went
# when it ran the suite (status 0: no test failed, 1: a test failed);
# otherwise it said on standard error why not.
if [ $status -gt 1 ]; then
  echo "no report written (zavrun exit status $status)" >&2
fi
exit $status
