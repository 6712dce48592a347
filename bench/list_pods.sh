#!/usr/bin/env bash
# Lists 5,000 pods as a table and as JSON, tavorctl through the tunnel side by side with a stock
# kubectl on the emulator's direct endpoint, and reports each client's CPU time (user + system)
# and peak memory. A private emulator is started for the run and stopped at the end.
#
#   bench/list_pods.sh [path/to/tavorctl] [runs]
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
TAVORCTL=${1:-${TAVORCTL:-$ROOT/build/tavorctl}}
RUNS=${2:-3}
PODS=${PODS:-5000}
PYTHON=/usr/bin/python3
KUBECTL=$(command -v kubectl || true)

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

# One namespace and the pods, created through the control API in one request.
"$PYTHON" - "$PODS" >"$STATE/seed.json" <<'PY'
import json, sys
n = int(sys.argv[1])
objs = [{"apiVersion": "v1", "kind": "Namespace", "metadata": {"name": "bench"}}]
for i in range(n):
    objs.append({"apiVersion": "v1", "kind": "Pod",
                 "metadata": {"name": f"pod-{i:05d}", "namespace": "bench", "labels": {"app": "bench", "shard": str(i % 16)}},
                 "spec": {"containers": [{"name": "app", "image": "registry.local/bench:1.0"}]}})
json.dump(objs, sys.stdout)
PY
curl -sf -XPOST -H 'Content-Type: application/json' --data-binary @"$STATE/seed.json" \
  "$TAVOR_EMULATOR_CONTROL/seed" >/dev/null

export TAVORCACHEDIR=$STATE/cache HOME=$STATE/home
mkdir -p "$HOME"
tavor=("$TAVORCTL" --server "$TAVOR_SERVER")
kube=("$KUBECTL" --kubeconfig "$KUBECONFIG" --cache-dir "$STATE/kubectl-cache")

# Prints "user sys maxrss_kb wall_s" of one run; output goes to /dev/null.
measure() {
  local start end
  start=$(date +%s.%N)
  /usr/bin/time -f "%U %S %M" -o "$STATE/time" "$@" >/dev/null 2>"$STATE/stderr" || {
    echo "failed: $*" >&2; cat "$STATE/stderr" >&2; return 1; }
  end=$(date +%s.%N)
  echo "$(cat "$STATE/time") $(echo "$end - $start" | bc)"
}

report() {
  local label=$1; shift
  # Warm the discovery caches so every measured run is a plain list.
  "$@" >/dev/null 2>&1 || true
  local runs=()
  for _ in $(seq "$RUNS"); do runs+=("$(measure "$@")"); done
  printf '%s\n' "${runs[@]}" | awk -v label="$label" '
    { cpu = $1 + $2; if (NR == 1 || cpu < best) best = cpu; sum += cpu; if ($3 > rss) rss = $3; wall += $4 }
    END { printf "%-28s cpu %.2fs (best %.2fs)  peak rss %6.1f MiB  wall %.2fs   [%d runs]\n",
                 label, sum / NR, best, rss / 1024, wall / NR, NR }'
}

echo "pods: $PODS, runs per line: $RUNS"
report "tavorctl get pods (table)" "${tavor[@]}" get pods -n bench
[[ -n $KUBECTL ]] && report "kubectl  get pods (table)" "${kube[@]}" get pods -n bench
report "tavorctl get pods -o json" "${tavor[@]}" get pods -n bench -o json
[[ -n $KUBECTL ]] && report "kubectl  get pods -o json" "${kube[@]}" get pods -n bench -o json
exit 0
