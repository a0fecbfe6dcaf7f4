#!/usr/bin/env bash
# scripts/zavrun-array.sh on a one-node Slurm cluster of this machine: a
# 4-task array runs the shards of `zavrun margins` into a SQLite store, and
# the merged result equals a one-process run byte for byte. Skips (status
# 77, saying why) where no cluster can run here.
#   slurm_array_test.sh ZAVRUN ARRAY_SCRIPT
set -uo pipefail
zavrun=$1
array_script=$2

skip() {
  echo "SKIPPED: $*"
  exit 77
}
for program in slurmctld slurmd sbatch sinfo python3; do
  command -v "$program" > /dev/null || skip "$program is not installed (scripts/install-deps.sh installs slurm-wlm)"
done
[ "$(id -u)" -eq 0 ] || skip "slurmd starts jobs as their user only when it runs as root"

dir=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2> /dev/null; done
  for pid in "${pids[@]}"; do while kill -0 "$pid" 2> /dev/null; do sleep 0.1; done; done
  rm -rf "$dir"
}
trap cleanup EXIT

read -r ctld_port slurmd_port < <(python3 -c '
import socket
s = [socket.socket() for _ in range(2)]
for x in s: x.bind(("127.0.0.1", 0))
print(*[x.getsockname()[1] for x in s])')
host=$(hostname -s)
mkdir -p "$dir/state" "$dir/spool"
cat > "$dir/slurm.conf" << CONF
ClusterName=zavtest
SlurmctldHost=$host
SlurmctldPort=$ctld_port
SlurmdPort=$slurmd_port
AuthType=auth/none
CredType=cred/none
ProctrackType=proctrack/pgid
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
SlurmUser=root
SlurmdUser=root
StateSaveLocation=$dir/state
SlurmdSpoolDir=$dir/spool
SlurmctldPidFile=$dir/slurmctld.pid
SlurmdPidFile=$dir/slurmd.pid
SlurmctldLogFile=$dir/slurmctld.log
SlurmdLogFile=$dir/slurmd.log
ReturnToService=2
MpiDefault=none
SwitchType=switch/none
JobCompType=jobcomp/none
AccountingStorageType=accounting_storage/none
JobAcctGatherType=jobacct_gather/none
NodeName=$host CPUs=$(nproc) State=UNKNOWN
PartitionName=zav Nodes=$host Default=YES MaxTime=INFINITE State=UP
CONF
export SLURM_CONF=$dir/slurm.conf
slurmctld -D > "$dir/slurmctld.out" 2>&1 &
pids+=($!)
slurmd -D > "$dir/slurmd.out" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
  [ "$(sinfo -h -o %T 2> /dev/null)" = idle ] && break
  sleep 0.2
done
if [ "$(sinfo -h -o %T 2> /dev/null)" != idle ]; then
  skip "the one-node cluster did not come up: $(tail -n 2 "$dir/slurmctld.out" "$dir/slurmd.out" | tr '\n' ' ')"
fi

command=(margins wave_floor --seeds 12 -j 2 --json)
ZAVRUN=$zavrun sbatch --quiet --wait --array=1-4 --output="$dir/task-%a.out" \
  "$array_script" "${command[@]}" --db "sqlite:$dir/store.db" || {
  cat "$dir"/task-*.out
  echo "the job array failed"
  exit 1
}
"$zavrun" "${command[@]}" --db "sqlite:$dir/store.db" --merge > "$dir/merged.json" || exit 1
"$zavrun" "${command[@]}" > "$dir/single.json" || exit 1
if ! cmp "$dir/merged.json" "$dir/single.json"; then
  diff "$dir/merged.json" "$dir/single.json" | head -n 20
  echo "the merged shards differ from a one-process run"
  exit 1
fi
echo "4 array tasks merged equal a one-process run"
