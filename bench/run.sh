#!/usr/bin/env bash
# Runs the whole-command benchmarks beside a stock kubectl on the same emulator state.
#   bench/run.sh [path/to/tavorctl]
# PAIRS (default 7) sets the alternating runs per case, SIZES the pod counts listed, LATENCY_MS
# (default 50) the delay of every call in the round-trip benchmark and LATENCY_ROUNDS its rounds.
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
TAVORCTL=${1:-$HERE/../build/tavorctl}
/usr/bin/python3 "$HERE/compare.py" "$TAVORCTL" --pairs "${PAIRS:-7}" --sizes "${SIZES:-500,5000,20000}"
"$HERE/logs_memory.sh" "$TAVORCTL" 3
/usr/bin/python3 "$HERE/apply_bench.py" "$TAVORCTL" --pairs "${APPLY_PAIRS:-3}"
/usr/bin/python3 "$HERE/proxy_bench.py" "$TAVORCTL"
/usr/bin/python3 "$HERE/latency_bench.py" "$TAVORCTL" --latency-ms "${LATENCY_MS:-50}" --rounds "${LATENCY_ROUNDS:-3}"
