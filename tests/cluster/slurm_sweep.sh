#!/bin/bash
# A sweep on a real one-node Slurm cluster started on this machine: munged,
# slurmctld and slurmd from Debian's slurm-wlm, their configuration, key,
# state and logs in a temporary folder, stopped at the end whatever happens.
#
# The sweep has 21 tasks: 20 small traces and one whose trace is a FIFO that
# this script feeds, so that the task is certainly mid-read when one element
# of the array is cancelled. The resumed sweep (the pending index submitted
# again) must then complete, and the merged results must equal one local run
# of the same work, row for row: nothing lost, nothing twice.
#
#   slurm_sweep.sh PAGING SOURCE_DIR
# Exits 77 (skipped) where the cluster cannot start here, saying why.
set -euo pipefail
paging=$(realpath -- "$1")
source_dir=$(realpath -- "$2")
skip() {
  echo "SKIP: $*"
  exit 77
}
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

for tool in munged slurmctld slurmd sbatch squeue scancel sinfo; do
  command -v "$tool" >/dev/null || skip "$tool is not installed (scripts/deps.sh installs slurm-wlm and munge)"
done
[ "$(id -u)" -eq 0 ] || skip "slurmd must run as root to start jobs; this is uid $(id -u)"

work=$(mktemp -d "${TMPDIR:-/tmp}/paging-slurm.XXXXXX")
chmod 700 "$work"
pids=()
cleanup() {
  local status=$?
  # Jobs first, so that no job step outlives its slurmd.
  if [ -n "${SLURM_CONF:-}" ] && [ "${#pids[@]}" -ge 3 ]; then
    scancel --quiet --user=root 2>/dev/null || true
    for _ in $(seq 50); do
      [ -z "$(squeue -h -o %i 2>/dev/null)" ] && break
      sleep 0.2
    done
  fi
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in "${pids[@]}"; do
    # Bounded: a daemon that ignores SIGTERM is killed outright.
    for _ in $(seq 50); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -9 "$pid" 2>/dev/null || true
  done
  if [ "$status" -ne 0 ] && [ "$status" -ne 77 ]; then
    for log in "$work"/*.log; do
      [ -f "$log" ] && { echo "--- $log"; tail -n 30 "$log"; }
    done
  fi
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

# Two free TCP ports for the daemons: free where nothing answers there.
free_port() {
  local port
  for _ in $(seq 100); do
    port=$((20000 + RANDOM % 40000))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      echo "$port"
      return
    fi
  done
  return 1
}
ctld_port=$(free_port)
slurmd_port=$(free_port)
[ "$ctld_port" != "$slurmd_port" ] || slurmd_port=$((ctld_port + 1))

mkdir -p "$work/munge" "$work/state" "$work/spool" "$work/logs"
chmod 700 "$work/munge"
dd if=/dev/urandom of="$work/munge/munge.key" bs=1024 count=1 status=none
chmod 400 "$work/munge/munge.key"
munged --key-file="$work/munge/munge.key" --socket="$work/munge/munge.sock" \
  --pid-file="$work/munge/munged.pid" --log-file="$work/munged.log" --seed-file="$work/munge/seed" \
  --foreground --force >"$work/munged.out.log" 2>&1 &
pids+=($!)

cpus=$(nproc)
mem_mb=$(($(awk '/^MemTotal:/ { print $2 }' /proc/meminfo) / 1024))
cat >"$work/slurm.conf" <<EOF
ClusterName=pagingtest
SlurmctldHost=localhost
SlurmctldPort=$ctld_port
SlurmdPort=$slurmd_port
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$work/munge/munge.sock
StateSaveLocation=$work/state
SlurmdSpoolDir=$work/spool
SlurmctldPidFile=$work/slurmctld.pid
SlurmdPidFile=$work/slurmd.pid
SlurmctldLogFile=$work/slurmctld.log
SlurmdLogFile=$work/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU_Memory
SchedulerType=sched/builtin
MpiDefault=none
ReturnToService=2
MinJobAge=5
KillWait=2
NodeName=localhost CPUs=$cpus RealMemory=$mem_mb State=UNKNOWN
PartitionName=test Nodes=localhost Default=YES MaxTime=INFINITE State=UP
EOF
export SLURM_CONF="$work/slurm.conf"

# Every daemon in the foreground of its own process, so that cleanup holds
# its pid; -c: no state from any earlier cluster.
for _ in $(seq 50); do
  [ -S "$work/munge/munge.sock" ] && break
  sleep 0.1
done
[ -S "$work/munge/munge.sock" ] || skip "munged did not start: $(tail -n 3 "$work/munged.log" 2>/dev/null)"
slurmctld -D -c -f "$SLURM_CONF" >"$work/slurmctld.out.log" 2>&1 &
pids+=($!)
slurmd -D -N localhost -f "$SLURM_CONF" >"$work/slurmd.out.log" 2>&1 &
pids+=($!)
state=""
for _ in $(seq 150); do
  state=$(sinfo -h -n localhost -o %T 2>/dev/null || true)
  [ "$state" = "idle" ] && break
  sleep 0.2
done
if [ "$state" != "idle" ]; then
  skip "the one-node cluster did not come up (node state '${state:-none}'): $(tail -n 2 "$work/slurmd.log" \
    "$work/slurmctld.log" 2>/dev/null | tr '\n' ' ')"
fi
echo "cluster up: $cpus CPUs, $mem_mb MB, slurmctld on port $ctld_port"

# The sweep: 20 small traces, one FIFO.
mkdir -p "$work/sweep/traces" "$work/sweep/slow"
for i in $(seq -w 0 19); do
  "$paging" -q -g "zipf:3000:200:0.8:$((10#$i + 1))" --write-trace "$work/sweep/traces/t$i.txt" -p fifo -f 1 >/dev/null
done
"$paging" -q -g uniform:200000:5000:9 --write-trace "$work/slow.txt" -p fifo -f 1 >/dev/null
mkfifo "$work/sweep/slow/big.txt"
cat >"$work/sweep/sweep.json" <<'EOF'
{
  "traces": [{"path": "traces/t*.txt", "format": "text"}, {"path": "slow/*.txt"}],
  "policies": ["fifo", "lru", "opt", "random(seed=3)"],
  "frames": "1-16",
  "options": {"warmup": "5%", "seed": 4},
  "output": "results",
  "resources": {"cpus": 1, "mem": "200M", "time": "5:00", "throttle": 4}
}
EOF
sweep="$work/sweep/sweep.json"
count=$("$paging" sweep --count -- "$sweep")
[ "$count" -eq 21 ] || fail "the sweep has $count tasks, not 21"
slow=20

# Waits until no element of job $1 is pending or running, at most $2 seconds.
wait_job() {
  local left=$(($2 * 5))
  while [ -n "$(squeue -h -j "$1" -o %i 2>/dev/null)" ]; do
    left=$((left - 1))
    [ "$left" -gt 0 ] || fail "job $1 still in the queue after $2 s: $(squeue -h -j "$1" -o '%i %T %R' | head -n 5)"
    sleep 0.2
  done
}

job=$(PAGING="$paging" "$source_dir/scripts/slurm/submit.sh" "$sweep" --output="$work/logs/%A_%a.out")
job=${job%%;*}
echo "submitted job array $job"

# The FIFO task runs once its turn comes; feed it half its trace, so that it
# is mid-read, and cancel that one element.
for _ in $(seq 300); do
  [ "$(squeue -h -j "${job}_$slow" -o %T 2>/dev/null)" = "RUNNING" ] && break
  sleep 0.2
done
[ "$(squeue -h -j "${job}_$slow" -o %T 2>/dev/null)" = "RUNNING" ] || fail "task $slow never ran"
# Opened for reading and writing, which never blocks; the part written fits
# in the pipe, and the task waits for the rest until the end is closed.
exec 3<>"$work/sweep/slow/big.txt"
head -c 60000 "$work/slow.txt" >&3
scancel "${job}_$slow"
wait_job "$job" 60
exec 3>&-
[ ! -e "$work/sweep/results/task-$slow.json" ] || fail "the cancelled task left a result"
pending=$("$paging" sweep --pending -- "$sweep")
[ "$pending" = "$slow" ] || fail "pending after the cancel: '$pending', not $slow ($(ls "$work/sweep/results"))"
if "$paging" merge --sweep "$sweep" >"$work/partial.csv" 2>"$work/partial.err"; then
  fail "merge passed with task $slow missing"
fi
grep -q "1 of 21 tasks have no result: $slow" "$work/partial.err" || fail "merge did not name task $slow: $(cat "$work/partial.err")"

# Resume: the FIFO is now the whole trace as a file; only the missing index
# is submitted.
rm "$work/sweep/slow/big.txt"
cp "$work/slow.txt" "$work/sweep/slow/big.txt"
job2=$(PAGING="$paging" "$source_dir/scripts/slurm/submit.sh" "$sweep" --output="$work/logs/%A_%a.out")
job2=${job2%%;*}
wait_job "$job2" 60
"$paging" merge --sweep "$sweep" >"$work/merged.csv" || fail "merge of the resumed sweep failed"
files=$(cd "$work/sweep/results" && ls -A | sort | tr '\n' ' ')
expected=$(for i in $(seq 0 20); do echo "task-$i.json"; done | sort | tr '\n' ' ')
[ "$files" = "$expected" ] || fail "the results folder holds more or less than the 21 results: $files"
again=$(PAGING="$paging" "$source_dir/scripts/slurm/submit.sh" "$sweep" 2>&1)
[[ "$again" == *"every task"* ]] || fail "a complete sweep was submitted again: $again"

# One local run of the same work, trace by trace in task order.
: >"$work/local.csv"
while IFS=$'\t' read -r index trace; do
  "$paging" -q -t "$work/sweep/$trace" -p 'fifo,lru,opt,random(seed=3)' -f 1-16 --warmup 5% --seed 4 \
    -o csv --no-provenance | tail -n +2 | sed "s|^|$index,$trace,|" >>"$work/local.csv"
done < <("$paging" sweep --list -- "$sweep")
tail -n +2 "$work/merged.csv" >"$work/merged.rows"
rows=$(wc -l <"$work/merged.rows")
[ "$rows" -eq $((21 * 4 * 16)) ] || fail "the merged results have $rows rows, not $((21 * 4 * 16))"
diff "$work/local.csv" "$work/merged.rows" >/dev/null || fail "the merged results differ from the local run:
$(diff "$work/local.csv" "$work/merged.rows" | head -n 10)"
echo "21 tasks on Slurm, one cancelled mid-run and resumed: merged results equal the local run"
