#!/bin/bash
# Submits the tasks of a paging sweep that have no result yet as one Slurm
# job array, with the resources the sweep file asks for; run it again after
# failures or cancelled tasks to resume. Further arguments go to sbatch as
# they are (e.g. --partition=short --output=logs/%A_%a.out). Prints the job
# id, or nothing when every task has its result.
#
#   PAGING=/path/to/paging scripts/slurm/submit.sh SWEEP.json [SBATCH-OPTION...]
set -euo pipefail
if [ $# -lt 1 ]; then
  echo "usage: submit.sh SWEEP.json [SBATCH-OPTION...]" >&2
  exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)
sweep=$(realpath -- "$1")
shift
paging=${PAGING:-paging}
# An absolute program path, so that the job finds it from any folder.
if [[ "$paging" == */* ]]; then
  paging=$(realpath -- "$paging")
fi
export PAGING="$paging"
pending=$("$paging" sweep --pending -- "$sweep")
if [ -z "$pending" ]; then
  echo "submit.sh: every task of $sweep has its result" >&2
  exit 0
fi
# One option a line, each passed to sbatch as one word.
options=$("$paging" sweep --sbatch-args -- "$sweep")
mapfile -t args <<<"$options"
exec sbatch --parsable "${args[@]}" "$@" "$here/sweep.sbatch" "$sweep"
