#!/usr/bin/env bash
# A private single-node Slurm cluster for tests, all of it in DIR: its own munge daemon and
# key on a socket in DIR, slurmctld and slurmd on free local ports, state and spool in DIR.
#   private_slurm.sh start DIR   prints the SLURM_CONF path to use with sbatch and squeue
#   private_slurm.sh stop DIR
# Exits 77 when Slurm or munge (Debian's slurm-wlm, munge) are not installed. Needs root
# (slurmd starts the jobs' processes as their users).
set -euo pipefail
cmd=${1:?start|stop}
dir=${2:?a directory}

for program in munged slurmctld slurmd sbatch; do
  if ! command -v "$program" >/dev/null 2>&1 && [ ! -x "/usr/sbin/$program" ]; then
    echo "Slurm or munge not installed (bash scripts/install-deps.sh --with-slurm)" >&2
    exit 77
  fi
done
if [ "$(id -u)" -ne 0 ]; then
  echo "a private Slurm cluster needs root" >&2
  exit 77
fi
export PATH="/usr/sbin:$PATH"

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

stop_pid() {
  local f=$1
  if [ -f "$f" ]; then
    local pid
    pid=$(cat "$f")
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
    rm -f "$f"
  fi
}

case "$cmd" in
  start)
    mkdir -p "$dir/munge" "$dir/state" "$dir/spool" "$dir/log"
    chmod 700 "$dir/munge"
    dd if=/dev/urandom of="$dir/munge/munge.key" bs=1024 count=1 status=none
    chmod 400 "$dir/munge/munge.key"
    munged --force --socket="$dir/munge/munge.socket" --key-file="$dir/munge/munge.key" \
      --pid-file="$dir/munge/munged.pid" --log-file="$dir/log/munged.log" --seed-file="$dir/munge/munged.seed"
    cpus=$(nproc)
    cat >"$dir/slurm.conf" <<CONF
ClusterName=quorveltest
SlurmctldHost=localhost(127.0.0.1)
SlurmctldPort=$(free_port)
SlurmdPort=$(free_port)
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
AuthInfo=socket=$dir/munge/munge.socket
CredType=cred/munge
StateSaveLocation=$dir/state
SlurmdSpoolDir=$dir/spool
SlurmctldPidFile=$dir/slurmctld.pid
SlurmdPidFile=$dir/slurmd.pid
SlurmctldLogFile=$dir/log/slurmctld.log
SlurmdLogFile=$dir/log/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SwitchType=switch/none
MpiDefault=none
SchedulerType=sched/backfill
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
ReturnToService=2
JobCompType=jobcomp/none
AccountingStorageType=accounting_storage/none
JobAcctGatherType=jobacct_gather/none
MaxArraySize=1001
SlurmdParameters=config_overrides
NodeName=quorvelnode NodeHostname=$(hostname) NodeAddr=127.0.0.1 CPUs=$cpus State=UNKNOWN
PartitionName=main Nodes=quorvelnode Default=YES MaxTime=INFINITE State=UP
CONF
    export SLURM_CONF="$dir/slurm.conf"
    slurmctld -i
    slurmd -N quorvelnode
    # Ready when the node takes jobs.
    for _ in $(seq 300); do
      state=$(sinfo -h -N -o '%t' 2>/dev/null | head -1 || true)
      case "$state" in idle*|mix*|alloc*) echo "$SLURM_CONF"; exit 0 ;; esac
      sleep 0.1
    done
    echo "the private Slurm cluster did not come up (state: ${state:-none}); logs in $dir/log" >&2
    cat "$dir/log/"*.log >&2 || true
    exit 1
    ;;
  stop)
    stop_pid "$dir/slurmd.pid"
    stop_pid "$dir/slurmctld.pid"
    stop_pid "$dir/munge/munged.pid"
    ;;
  *)
    echo "unknown command $cmd" >&2
    exit 2
    ;;
esac
