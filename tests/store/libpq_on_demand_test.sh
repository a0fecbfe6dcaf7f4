#!/usr/bin/env bash
# zavrun loads the PostgreSQL client only for a PostgreSQL store: `list`,
# `describe` and a run without --db never load libpq.so.5, and where the
# library is missing a PostgreSQL --db is refused with status 2 naming it
# before any test runs. The missing library is made by mounting an empty
# file over it in a mount namespace of this test's own; that part skips
# (status 77, saying why) where no namespace can be made.
#   libpq_on_demand_test.sh ZAVRUN
set -uo pipefail
zavrun=$1
failed=0

fail() {
  echo "FAILED: $*"
  failed=1
}

for command in "list" "describe wave_floor" "run ZavSample"; do
  # shellcheck disable=SC2086 # the command's words
  loaded=$(LD_DEBUG=files "$zavrun" $command 2>&1 > /dev/null | grep -o 'file=libpq[^ ]*' | head -n 1)
  [ -z "$loaded" ] || fail "zavrun $command loaded $loaded"
done

library=$(ldconfig -p | awk '$1 == "libpq.so.5" { print $NF; exit }')
[ -n "$library" ] || fail "libpq.so.5 is not installed (scripts/install-deps.sh installs libpq5)"
[ "$failed" -eq 0 ] || exit 1

# Port 1 of the loopback: nothing is reached, as the library is not either.
# shellcheck disable=SC2016 # the inner shell expands its own arguments
out=$(unshare -rm sh -c 'mount --bind /dev/null "$1" && exec "$2" suite --db postgresql://zavrun@127.0.0.1:1/x' \
  - "$library" "$zavrun" 2>&1)
status=$?
if [ "$status" -ne 2 ] && ! unshare -rm true 2> /dev/null; then
  echo "SKIPPED: no mount namespace can be made here to hide libpq.so.5"
  exit 77
fi
[ "$status" -eq 2 ] || fail "a PostgreSQL --db without libpq: status $status, want 2"
[ "$(printf '%s\n' "$out" | wc -l)" -eq 1 ] || fail "want one line, got: $out"
case $out in
  *"cannot load the PostgreSQL client library libpq.so.5"*) ;;
  *) fail "the refusal does not name libpq.so.5: $out" ;;
esac
[ "$failed" -eq 0 ] && echo "PASSED"
exit "$failed"
