#!/bin/bash
# One matter as a Slurm array: each task anonymises its shard of the folder, all tasks share
# the matter's tokens through the PostgreSQL token store. Submit from a shell that has the
# settings below in its environment (sbatch passes them on), for example:
#
#   export QUORVEL_INPUT=/shared/matters/acme QUORVEL_OUTPUT=/shared/out/acme
#   export QUORVEL_STORE='postgresql://quorvel@db.example/quorvel' QUORVEL_MATTER=acme
#   export QUORVEL_PASSPHRASE_FILE=$HOME/.quorvel/acme.pass     # mode 600
#   sbatch --array=0-15 deploy/slurm/quorvel-array.sbatch
#
# The database password is not given here: libpq reads ~/.pgpass (or PGPASSFILE, a service
# file). A task killed or requeued resumes: finished outputs are skipped.
#SBATCH --job-name=quorvel
#SBATCH --array=0-2
#SBATCH --cpus-per-task=1
#SBATCH --requeue
#SBATCH --output=quorvel-%A_%a.log
set -euo pipefail

: "${QUORVEL_INPUT:?set QUORVEL_INPUT to the matter folder}"
: "${QUORVEL_OUTPUT:?set QUORVEL_OUTPUT to the output folder}"
: "${QUORVEL_STORE:?set QUORVEL_STORE to the postgresql:// URI of the token store}"
: "${QUORVEL_MATTER:?set QUORVEL_MATTER to the matter name}"
: "${QUORVEL_PASSPHRASE_FILE:?set QUORVEL_PASSPHRASE_FILE to a file holding the matter passphrase}"
QUORVEL_BIN=${QUORVEL_BIN:-quorvel}
reports=${QUORVEL_REPORTS:-${SLURM_SUBMIT_DIR:-.}}

QUORVEL_SESSION_PASSPHRASE=$(cat "$QUORVEL_PASSPHRASE_FILE")
export QUORVEL_SESSION_PASSPHRASE

# --shard auto takes this task's shard from SLURM_ARRAY_TASK_ID and SLURM_ARRAY_TASK_COUNT.
exec "$QUORVEL_BIN" anonymize \
  --session "$QUORVEL_STORE" --matter "$QUORVEL_MATTER" \
  --shard auto --skip-existing --jobs "${SLURM_CPUS_PER_TASK:-1}" \
  --out-dir "$QUORVEL_OUTPUT" \
  --report "$reports/quorvel-report-${SLURM_ARRAY_JOB_ID}_${SLURM_ARRAY_TASK_ID}.jsonl" \
  "$QUORVEL_INPUT"
