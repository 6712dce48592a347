#!/usr/bin/env bash
# A short tour: start the local emulator, point tavorctl at it and run a few commands.
set -euo pipefail
cd "$(dirname "$0")/.."
BIN=${1:-build/tavorctl}
STATE=$(mktemp -d /tmp/tavor-demo.XXXXXX)
/usr/bin/python3 -m emulator serve --state "$STATE" --seed demo >"$STATE/emulator.log" 2>&1 &
EMU=$!
trap 'kill $EMU 2>/dev/null; wait $EMU 2>/dev/null; rm -rf "$STATE"' EXIT
for _ in $(seq 1 200); do [ -f "$STATE/ready" ] && break; sleep 0.1; done
[ -f "$STATE/ready" ] || { echo "the emulator did not start:"; cat "$STATE/emulator.log"; exit 1; }
# shellcheck disable=SC1091
source "$STATE/env"
export TAVORCACHEDIR="$STATE/cache"

step() { printf '\n\033[1m$ %s\033[0m\n' "$*"; "$@" || true; }
step "$BIN" version
step "$BIN" --server "$TAVOR_SERVER" api-resources --api-group=apps
step "$BIN" --server "$TAVOR_SERVER" get pods -n demo
step "$BIN" --server "$TAVOR_SERVER" get deployments,services -n demo -o wide
step "$BIN" --server "$TAVOR_SERVER" get deploy web -n demo -o jsonpath='{.spec.template.spec.containers[*].image}{"\n"}'
step "$BIN" --server "$TAVOR_SERVER" get pods -A --show-labels
step "$BIN" --server "$TAVOR_SERVER" get pod does-not-exist -n demo
printf '\nEvery request above went through one signed "VirtualServerProxy" call to the emulator.\n'
