#!/usr/bin/env bash
# The least the print queue itself takes for a batch: the PDFs downloaded first (not timed), then
# all submitted with lp back to back without waiting, until CUPS has completed the last one.
# Prints the seconds from the first submission to the last completion.
# Usage: floor_lp.sh QUEUE TOKEN WORKDIR URL...
set -euo pipefail
queue=$1 token=$2 work=$3
shift 3
n=0
for url in "$@"; do
    n=$((n + 1))
    curl -fsS -H "Authorization: Bearer $token" -H "Accept: application/json" -o "$work/$n.pdf" \
        "$url"
done
jobs=()
start=$(date +%s%N)
for ((i = 1; i <= n; i++)); do
    # "request id is QUEUE-42 (1 file(s))"
    job=$(lp -d "$queue" -t Document -o media=iso_a4_210x297mm -o orientation-requested=4 \
        "$work/$i.pdf" | sed -n 's/^request id is \([^ ]*\).*/\1/p')
    [ -n "$job" ] || { echo "lp gave no job id" >&2; exit 1; }
    jobs+=("$job")
done
# Polled every 100 ms, finer than the agent's 250 ms, so that the poll adds little to the floor.
# The jobs that ended are gathered every second as the queue drains: cupsd keeps a bounded job
# history, and a batch of hundreds on a shared scheduler can push its first jobs out of it.
declare -A ended=()
gather() {
    local job
    while read -r job _; do ended[$job]=1; done < <(lpstat -W completed -o "$queue")
}
for ((tries = 0; ; tries++)); do
    [ -z "$(lpstat -o "$queue")" ] && break
    ((tries < 100 * n)) || { echo "the queue did not empty" >&2; exit 1; }
    ((tries % 10 == 9)) && gather
    sleep 0.1
done
end=$(date +%s%N)
gather
for job in "${jobs[@]}"; do
    [ -n "${ended[$job]:-}" ] || { echo "job $job did not complete" >&2; exit 1; }
done
echo "$(((end - start) / 1000000))" | awk '{printf "%.3f\n", $1 / 1000}'
