#!/usr/bin/env bash
# Runs the station page's browser test: installs puppeteer-core from the
# checked-in lock when node_modules is missing, then drives Chromium.
# Exit 77 (skipped) without Chromium, node or npm.
# Usage: run.sh ZAVRUN WORKDIR [SCREENSHOT_DIR]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
chromium=""
for c in /usr/bin/chromium /usr/bin/chromium-browser; do
  [ -x "$c" ] && chromium=$c && break
done
if [ -z "$chromium" ] || ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  echo "skipped: the station page's browser test needs chromium, node and npm (scripts/install-deps.sh)"
  exit 77
fi
if [ ! -d "$here/node_modules/puppeteer-core" ]; then
  (cd "$here" && npm ci --no-audit --no-fund >/dev/null)
fi
rm -rf "$2" && mkdir -p "$2"
exec node "$here/station.test.mjs" "$1" "$chromium" "$2" "${3:-}"
