#!/usr/bin/env bash
# Prints a large container log (100 MB by default) with tavorctl through the tunnel and with a
# stock kubectl on the emulator's direct endpoint, checks that both print the same bytes, and
# reports each client's CPU time (user + system) and peak memory. The tunnel's reply is decoded
# and printed as it arrives, so the client's peak should not grow with the log (LOG_MB=1024 for
# a 1 GiB log; the emulator then needs a few GiB of its own).
#
#   bench/logs_memory.sh [path/to/tavorctl] [runs]
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
TAVORCTL=${1:-${TAVORCTL:-$ROOT/build/tavorctl}}
RUNS=${2:-3}
LOG_MB=${LOG_MB:-100}
PYTHON=/usr/bin/python3
KUBECTL=${KUBECTL-$(command -v kubectl || true)}

STATE=$(mktemp -d /tmp/tavor-bench.XXXXXX)
EMU_PID=
cleanup() {
  if [[ -n $EMU_PID ]]; then kill "$EMU_PID" 2>/dev/null || true; wait "$EMU_PID" 2>/dev/null || true; fi
  rm -rf "$STATE"
}
trap cleanup EXIT

(cd "$ROOT" && exec "$PYTHON" -m emulator serve --state "$STATE/emu" >"$STATE/emulator.log" 2>&1) &
EMU_PID=$!
for _ in $(seq 300); do [[ -e $STATE/emu/ready ]] && break; sleep 0.1; done
[[ -e $STATE/emu/ready ]] || { echo "emulator did not start" >&2; cat "$STATE/emulator.log" >&2; exit 1; }
# shellcheck disable=SC1091
source "$STATE/emu/env"

control() { curl -sf -XPOST -H 'Content-Type: application/json' --data-binary @- "$TAVOR_EMULATOR_CONTROL$1" >/dev/null; }
echo '[{"apiVersion":"v1","kind":"Namespace","metadata":{"name":"bench"}},
       {"apiVersion":"v1","kind":"Pod","metadata":{"name":"chatty","namespace":"bench"},
        "spec":{"containers":[{"name":"main","image":"busybox"}]}}]' | control /seed
# The log goes in by slices of 10 MB of 100-byte lines, so that each control request stays small.
"$PYTHON" - "$LOG_MB" "$TAVOR_EMULATOR_CONTROL/kube/log" <<'PY'
import json, sys, urllib.request
line = "{:08d} " + "x" * 90 + "\n"
per_slice = 10 * 1024 * 1024 // len(line.format(0))
total = int(sys.argv[1]) * 1024 * 1024 // len(line.format(0))
n = 0
while n < total:
    k = min(per_slice, total - n)
    text = "".join(line.format(i) for i in range(n, n + k))
    body = json.dumps({"namespace": "bench", "pod": "chatty", "text": text}).encode()
    req = urllib.request.Request(sys.argv[2], body, {"Content-Type": "application/json"})
    urllib.request.urlopen(req).read()
    n += k
PY

export TAVORCACHEDIR=$STATE/cache HOME=$STATE/home
mkdir -p "$HOME"
tavor=("$TAVORCTL" --server "$TAVOR_SERVER")
kube=("$KUBECTL" --kubeconfig "$KUBECONFIG" --cache-dir "$STATE/kubectl-cache")

# Prints "user sys maxrss_kb wall_s" of one run; output goes to $STATE/out.
measure() {
  local start end
  start=$(date +%s.%N)
  /usr/bin/time -f "%U %S %M" -o "$STATE/time" "$@" >"$STATE/out" 2>"$STATE/stderr" || {
    echo "failed: $*" >&2; cat "$STATE/stderr" >&2; return 1; }
  end=$(date +%s.%N)
  echo "$(cat "$STATE/time") $(echo "$end - $start" | bc)"
}

report() {
  local label=$1; shift
  local runs=()
  for _ in $(seq "$RUNS"); do runs+=("$(measure "$@")"); done
  sha256sum <"$STATE/out" | cut -d' ' -f1 >"$STATE/sum.$label"
  printf '%s\n' "${runs[@]}" | awk -v label="$label" -v bytes="$(stat -c %s "$STATE/out")" '
    { cpu = $1 + $2; if (NR == 1 || cpu < best) best = cpu; sum += cpu; if ($3 > rss) rss = $3; wall += $4 }
    END { printf "%-9s logs (%6.1f MiB)  cpu %.2fs (best %.2fs)  peak rss %6.1f MiB  wall %.2fs   [%d runs]\n",
                 label, bytes / 1048576, sum / NR, best, rss / 1024, wall / NR, NR }'
}

# Warm the discovery caches so that each measured run is the log request alone.
"${tavor[@]}" get pods -n bench >/dev/null
echo "log: $LOG_MB MB, runs per line: $RUNS"
report tavorctl "${tavor[@]}" logs -n bench chatty
if [[ -n $KUBECTL ]]; then
  "${kube[@]}" get pods -n bench >/dev/null
  report kubectl "${kube[@]}" logs -n bench chatty
  if cmp -s "$STATE/sum.tavorctl" "$STATE/sum.kubectl"; then echo "output: identical"; else
    echo "output: DIFFERENT" >&2; exit 1; fi
fi
