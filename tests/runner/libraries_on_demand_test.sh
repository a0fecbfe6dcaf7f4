#!/usr/bin/env bash
# zavrun loads a library only for the command that needs it: `list`,
# `describe` and a run on the virtual board load neither the PostgreSQL
# client, nor OpenSSL's libcrypto (the link's station key), nor the station
# page's HTTP server with its TLS and compression libraries (zavrun-serve's).
# Where a library is missing, the command that needs it is refused with
# status 2 in one line naming it, before anything runs: libpq.so.5 for a
# PostgreSQL --db, libcrypto.so.3 for a board behind the link, the program
# zavrun-serve for `zavrun serve`. A missing library is made by mounting an
# empty file over it in a mount namespace of this test's own; that part
# skips (status 77, saying why) where no namespace can be made.
#   libraries_on_demand_test.sh ZAVRUN
set -uo pipefail
zavrun=$1
failed=0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
  echo "FAILED: $*"
  failed=1
}

for command in "list" "describe wave_floor" "run ZavSample"; do
  # shellcheck disable=SC2086 # the command's words
  loaded=$(LD_DEBUG=files "$zavrun" $command 2>&1 > /dev/null |
    grep -oE 'file=(libpq|libcrypto|libssl|libcpp-httplib|libz|libbrotli)[^ ]*' | sort -u | tr '\n' ' ')
  [ -z "$loaded" ] || fail "zavrun $command loaded $loaded"
done

# The refusal of `what`: status 2, one line, naming `name`.
refused() {
  local what=$1 name=$2 status=$3 out=$4
  [ "$status" -eq 2 ] || fail "$what: status $status, want 2 ($out)"
  [ "$(printf '%s\n' "$out" | wc -l)" -eq 1 ] || fail "$what: want one line, got: $out"
  case $out in
    *"$name"*) ;;
    *) fail "$what: the refusal does not name $name: $out" ;;
  esac
}

# zavrun-serve missing beside zavrun: zavrun alone in a directory.
cp "$zavrun" "$work/zavrun"
out=$("$work/zavrun" serve --db "$work/station.db" 2>&1)
refused "serve without zavrun-serve" "$work/zavrun-serve" $? "$out"
[ ! -e "$work/station.db" ] || fail "serve without zavrun-serve created its store"

# Runs zavrun's arguments with the installed library $1 hidden; prints the
# output, returns zavrun's status.
without() {
  local library
  library=$(ldconfig -p | awk -v name="$1" '$1 == name { print $NF; exit }')
  [ -n "$library" ] || { echo "$1 is not installed (scripts/install-deps.sh installs it)"; return 1; }
  shift
  # shellcheck disable=SC2016 # the inner shell expands its own arguments
  unshare -rm sh -c 'mount --bind /dev/null "$1" && shift && exec "$@"' - "$library" "$zavrun" "$@" 2>&1
}
if ! unshare -rm true 2> /dev/null; then
  [ "$failed" -eq 0 ] || exit 1
  echo "SKIPPED: no mount namespace can be made here to hide a library"
  exit 77
fi

# Port 1 of the loopback: nothing is reached, as the library is not either.
out=$(without libpq.so.5 suite --db postgresql://zavrun@127.0.0.1:1/x)
refused "a PostgreSQL --db without libpq" "cannot load the PostgreSQL client library libpq.so.5" $? "$out"

head -c 32 /dev/urandom > "$work/key" && chmod 600 "$work/key"
out=$(ZAV_STATION_KEY_FILE=$work/key without libcrypto.so.3 run ZavSample --board link:127.0.0.1:1)
refused "a board behind the link without libcrypto" "cannot load OpenSSL's library libcrypto.so.3" $? "$out"

[ "$failed" -eq 0 ] && echo "PASSED"
exit "$failed"
