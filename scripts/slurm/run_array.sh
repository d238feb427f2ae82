#!/usr/bin/env bash
# One task of a Slurm job array: the video on line OFFSET + $SLURM_ARRAY_TASK_ID
# of PLAN (the submission's copy of the plan; OUT_DIR/plan.tsv when not
# given), through the same per-video step as scripts/batch. Submitted by
# scripts/slurm/submit (one array for every MaxArraySize - 1 videos), which
# also sets FACEPOSE_ROOT.
#
#   sbatch --array=1-N scripts/slurm/run_array.sh OUT_DIR MAX_FRAMES OFFSET [PLAN]
#
#SBATCH --job-name=facepose-run
#SBATCH --cpus-per-task=1
#SBATCH --output=/dev/null
set -uo pipefail

out=$1 max=$2 offset=${3:-0} plan=${4:-$1/plan.tsv}
root=${FACEPOSE_ROOT:?set by scripts/slurm/submit}
number=$((offset + ${SLURM_ARRAY_TASK_ID:?not in a job array}))
line=$(sed -n "${number}p" "$plan")
[ -n "$line" ] || { echo "no line $number in $plan" >&2; exit 2; }
name=${line%%$'\t'*}
video=${line#*$'\t'}
# Slurm confines the task to its CPUs; run starts one worker for each.
exec "$root/scripts/batch_one" "$out" "$name" "$video" "$max"
