#!/usr/bin/env bash
# One shard of a zavrun command as a task of a Slurm job array. Task I of
# the array's N tasks runs `zavrun ARGS --shard I/N`, which runs its
# disjoint part of the work and writes it to the results store that --db
# (or ZAVRUN_DB) names; `zavrun ARGS --merge` then puts the parts together
# from the store. docs/runner.md ("Shards") shows a whole run.
#
#   sbatch --array=1-8 --cpus-per-task=4 scripts/zavrun-array.sh \
#       coverage --universe --plan plans/production.toml --seeds 100 --db postgresql://...
#
# The array must be contiguous (1-8, 0-15; not 1,3,5 or 1-15:2). zavrun is
# taken from ZAVRUN, else from PATH. Without -j in ARGS each task runs as
# many workers as Slurm gave it processors.
#SBATCH --job-name=zavrun-shard
#SBATCH --output=zavrun-shard-%A_%a.out
set -euo pipefail

if [ -z "${SLURM_ARRAY_TASK_ID:-}" ]; then
  echo "zavrun-array: not a task of a job array: submit it with sbatch --array=1-N $0 ARGS" >&2
  exit 2
fi
if [ "$#" -eq 0 ]; then
  echo "zavrun-array: no zavrun command given" >&2
  exit 2
fi
first=$SLURM_ARRAY_TASK_MIN
count=$SLURM_ARRAY_TASK_COUNT
if [ $((SLURM_ARRAY_TASK_MAX - first + 1)) -ne "$count" ]; then
  echo "zavrun-array: the array's tasks ${first}..${SLURM_ARRAY_TASK_MAX} are not contiguous ($count tasks)" >&2
  exit 2
fi
index=$((SLURM_ARRAY_TASK_ID - first + 1))

jobs=()
case " $* " in
  *" -j"* | *" --jobs"*) ;;
  *) jobs=(-j "${SLURM_CPUS_PER_TASK:-1}") ;;
esac
exec "${ZAVRUN:-zavrun}" "$@" "${jobs[@]}" --shard "$index/$count"
