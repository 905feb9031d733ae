#!/usr/bin/env bash
# The plainest way to do a check cycle's printing: download each PDF with curl, hand it to lp,
# and wait until CUPS has completed the job before the next one, as the agent does.
# Usage: baseline_curl_lp.sh QUEUE TOKEN WORKDIR URL...
set -euo pipefail
queue=$1 token=$2 work=$3
shift 3
n=0
for url in "$@"; do
    n=$((n + 1))
    pdf="$work/$n.pdf"
    curl -fsS -H "Authorization: Bearer $token" -H "Accept: application/json" -o "$pdf" "$url"
    # "request id is QUEUE-42 (1 file(s))"
    job=$(lp -d "$queue" -t Document -o media=iso_a4_210x297mm -o orientation-requested=4 "$pdf" \
        | sed -n 's/^request id is \([^ ]*\).*/\1/p')
    [ -n "$job" ] || { echo "lp gave no job id" >&2; exit 1; }
    # Polled every 250 ms, like the agent follows its jobs; 30 s is plenty for one page.
    for ((tries = 0; ; tries++)); do
        lpstat -W completed -o "$queue" | grep -q "^$job " && break
        ((tries < 120)) || { echo "job $job did not complete" >&2; exit 1; }
        sleep 0.25
    done
done
