#!/usr/bin/env bash
# Runs the whole-command benchmarks (bounded: a few runs each).
#   bench/run.sh [path/to/tavorctl]
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
"$HERE/list_pods.sh" "${1:-}" 3
"$HERE/logs_memory.sh" "${1:-}" 3
