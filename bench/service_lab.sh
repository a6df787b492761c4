#!/usr/bin/env bash
# The Linux service in the lab (root): `marlo connect` through the service
# against the session's own connect in one process, and how often the idle
# service wakes up, counted by the scheduler.
#   bench/service_lab.sh BUILD_DIR [RUNS] [IDLE_SECONDS]
set -uo pipefail
build=$(realpath "$1")
runs=${2:-5}
idle_s=${3:-90}
here=$(cd "$(dirname "$0")" && pwd)
lab=$here/../tests/lab/vpn
# shellcheck source=../tests/lab/vpn/lab.sh
. "$lab/lab.sh"
lab_require_root
# shellcheck source=../tests/lab/vpn/service_env.sh
. "$lab/service_env.sh"
trap service_env_down EXIT
service_env_up "$build" || exit 1
median() { sort -n | sed -n "$(( (runs + 1) / 2 ))p"; }

# Times a thread was run (schedstat's third field): every wake-up is a run.
runs_of_task() { awk '{print $3}' "$1/schedstat" 2>/dev/null || echo 0; }
# Over IDLE_SECONDS: the runs of the threads alive at the end (all of a
# thread's runs if it began in the window) plus one for each thread that
# ended in it (its last wake-up, at least).
idle_wakeups() {  # idle_wakeups LABEL
  local pid t n=0 ended=0
  declare -A before=()
  pid=$(service_pid)
  sleep 2  # what the last request started settles
  for t in /proc/"$pid"/task/*; do before[${t##*/}]=$(runs_of_task "$t"); done
  sleep "$idle_s"
  for t in /proc/"$pid"/task/*; do n=$(( n + $(runs_of_task "$t") - ${before[${t##*/}]:-0} )); done
  for t in "${!before[@]}"; do [ -e /proc/"$pid"/task/"$t" ] || ended=$((ended + 1)); done
  awk -v n=$((n + ended)) -v e="$ended" -v s="$idle_s" -v l="$1" \
    'BEGIN { printf "idle service, %s: %d wake-ups in %d s = %.2f a minute (goal <= 1; %d timer threads ended)\n", l, n, s, n * 60 / s, e }'
}

start_service || exit 1
idle_wakeups "never connected"
printf 'alice\nsecret\n' | as "$member" login --server https://198.18.2.2:8443 >/dev/null 2>&1 || { echo "login failed"; exit 1; }
as "$member" nodes >/dev/null || { echo "nodes failed"; exit 1; }

# Each run, both timed from a process start to Connected: the session's own
# connect in one process (global mode, the same server; what the console
# switches do as root), then `marlo connect` through the service as the
# user meets it (to its exit). Interleaved, so a busy moment
# of the machine falls on both.
service_ms=() inproc_ms=() bare_ms=()
for _ in $(seq 1 "$runs"); do
  out=$(ip netns exec "$LAB_CLI" sh -c 'echo "start_unix_ns $(date +%s%N)"; exec "$0" "$@"' \
    "$build/bench/vpn_connect_bench" "$build" https://198.18.3.1 1 2>"$LAB_DIR/bench.err") ||
    { cat "$LAB_DIR/bench.err"; exit 1; }
  bare_ms+=("$(awk '/^connect_ms/ {print $2}' <<<"$out")")
  inproc_ms+=("$(awk '/^start_unix_ns/ {s = $2} /^first_connected_unix_ns/ {c = $2}
                     END {printf "%d", (c - s) / 1000000}' <<<"$out")")
  ms=$(ip netns exec "$LAB_CLI" runuser -u "$member" -- env -i HOME="$LAB_DIR/$member" PATH=/usr/bin:/bin \
    LANG=C.UTF-8 XDG_CONFIG_HOME="$LAB_DIR/$member/.config" XDG_CACHE_HOME="$LAB_DIR/$member/.cache" \
    XDG_STATE_HOME="$LAB_DIR/$member/.local/state" sh -c \
    't0=$(date +%s%N); timeout 60 "$0" connect >/dev/null || exit 1; echo $(( ($(date +%s%N) - t0) / 1000000 ))' "$bin") ||
    { echo "connect through the service failed"; tail -20 "$LAB_DIR/service.log"; exit 1; }
  service_ms+=("$ms")
  as "$member" disconnect >/dev/null || { echo "disconnect failed"; exit 1; }
done
idle_wakeups "after a session"

inproc=$(printf '%s\n' "${inproc_ms[@]}" | median)
svc_median=$(printf '%s\n' "${service_ms[@]}" | median)
echo "in one process:        start -> Connected median ${inproc} ms (${inproc_ms[*]});" \
  "Connect -> Connected alone median $(printf '%s\n' "${bare_ms[@]}" | median) ms"
echo "through the service:   marlo connect (start to exit, Connected) median ${svc_median} ms (${service_ms[*]})"
awk -v a="$svc_median" -v b="$inproc" 'BEGIN { printf "ratio service/in-process %.2f (goal <= 1.10)\n", a / b }'
