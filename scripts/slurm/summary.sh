#!/usr/bin/env bash
# The summary after the job array (a job that depends on it): summary.csv
# and failed.txt in OUT_DIR, as scripts/batch writes them.
#
#   sbatch --dependency=afterany:ARRAY_JOB scripts/slurm/summary.sh OUT_DIR
#
#SBATCH --job-name=facepose-summary
#SBATCH --cpus-per-task=1
#SBATCH --output=/dev/null
set -uo pipefail
root=${FACEPOSE_ROOT:?set by scripts/slurm/submit}
exec "$root/scripts/batch_summary" "$1"
