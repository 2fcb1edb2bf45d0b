#!/bin/bash
# One task of a paging sweep, as an element of a Slurm job array: the array
# index is the task index (paging sweep reads SLURM_ARRAY_TASK_ID).
#
#   sbatch --array=0-N%K [resources] scripts/slurm/sweep.sbatch SWEEP.json
#
# scripts/slurm/submit.sh builds that command line from the sweep file,
# for the tasks that have no result yet. The paging program is $PAGING, or
# paging on the PATH; sbatch hands the submitting shell's environment on.
#SBATCH --job-name=paging-sweep
set -euo pipefail
if [ $# -ne 1 ]; then
  echo "usage: sbatch --array=0-N sweep.sbatch SWEEP.json" >&2
  exit 2
fi
exec "${PAGING:-paging}" sweep --quiet -- "$1"
