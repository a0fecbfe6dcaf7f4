#!/usr/bin/env bash
# The main job: builds, then runs the whole acceptance suite on the virtual
# board and writes its records and report to report/.
#   scripts/suite.sh [zavrun suite options, e.g. --seed 7 --fault dead_channel]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh build
mkdir -p report
status=0
build/bin/zavrun suite --json report/suite.json --junit report/suite.xml --html report/suite.html "$@" || status=$?
echo "records: report/suite.json, report/suite.xml; report: report/suite.html"
exit $status
