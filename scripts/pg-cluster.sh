#!/usr/bin/env bash
# A throw-away PostgreSQL cluster for the results store's tests:
#   scripts/pg-cluster.sh start DIR   prints the server's URL (postgresql://zavrun@127.0.0.1:PORT)
#   scripts/pg-cluster.sh stop DIR    stops it and removes DIR
# The cluster lives in DIR (under the build tree), listens on a free port of
# 127.0.0.1 only, trusts local connections and keeps its socket in DIR.
# initdb refuses to run as root: as root the cluster belongs to the
# "postgres" system user, and where that user cannot reach DIR (a home
# directory closed to others) it lives in a temporary directory instead,
# which DIR names.
set -euo pipefail

command=${1:-}
dir=${2:-}
if [ -z "$command" ] || [ -z "$dir" ]; then
  echo "usage: $0 start|stop DIR" >&2
  exit 2
fi

bindir=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
if [ -z "$bindir" ]; then
  echo "pg-cluster: no PostgreSQL server installed (scripts/install-deps.sh installs it)" >&2
  exit 1
fi

# Runs a server program as the cluster's owner.
as_owner() {
  if [ "$(id -u)" -eq 0 ]; then
    runuser -u postgres -- "$@"
  else
    "$@"
  fi
}

case "$command" in
start)
  mkdir -p "$dir"
  dir=$(cd "$dir" && pwd)
  home=$dir
  if [ "$(id -u)" -eq 0 ] && ! runuser -u postgres -- test -w "$dir" 2>/dev/null; then
    chown postgres: "$dir" 2>/dev/null || true
    if ! runuser -u postgres -- test -w "$dir" 2>/dev/null; then
      home=$(mktemp -d /tmp/zavrun-pg.XXXXXX)
      chown postgres: "$home"
    fi
  fi
  echo "$home" >"$dir/cluster-home"
  data=$home/data
  rm -rf "$data"
  as_owner "$bindir/initdb" -D "$data" -U zavrun --auth=trust --encoding=UTF8 --locale=C.UTF-8 --no-sync >"$dir/initdb.log"
  port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  # Durability is not needed for a throw-away cluster: no fsync.
  as_owner "$bindir/pg_ctl" -D "$data" -l "$home/server.log" -w -t 30 \
    -o "-h 127.0.0.1 -p $port -k $home -c fsync=off -c synchronous_commit=off -c full_page_writes=off" \
    start >/dev/null
  echo "postgresql://zavrun@127.0.0.1:$port"
  ;;
stop)
  [ -f "$dir/cluster-home" ] || exit 0
  dir=$(cd "$dir" && pwd)
  home=$(cat "$dir/cluster-home")
  as_owner "$bindir/pg_ctl" -D "$home/data" -m immediate -w stop >/dev/null 2>&1 || true
  rm -rf "$home/data" "$home/server.log"
  [ "$home" = "$dir" ] || rm -rf "$home"
  rm -f "$dir/cluster-home" "$dir/initdb.log"
  ;;
*)
  echo "usage: $0 start|stop DIR" >&2
  exit 2
  ;;
esac
