#!/usr/bin/env bash
# The summary after the job arrays (a job that depends on them): summary.csv
# and failed.txt in OUT_DIR for the videos of PLAN (OUT_DIR/plan.tsv when
# not given), as scripts/batch writes them.
#
#   sbatch --dependency=afterany:ARRAY_JOB scripts/slurm/summary.sh OUT_DIR [PLAN]
#
#SBATCH --job-name=facepose-summary
#SBATCH --cpus-per-task=1
#SBATCH --output=/dev/null
set -uo pipefail
root=${FACEPOSE_ROOT:?set by scripts/slurm/submit}
exec "$root/scripts/batch_summary" "$@"
