#!/usr/bin/env bash
# A short tour: start the local emulator, point tavorctl at it through the environment the
# emulator prints, and run commands of each family. Every command is echoed as it can be pasted
# into a shell that has sourced that environment.
#
#   scripts/demo.sh [BINARY]                  the tour; the emulator stops at the end
#   TAVOR_DEMO_KEEP=1 scripts/demo.sh         the tour, then the emulator keeps running
set -euo pipefail
# The program by its absolute path, so that every command shown can be pasted in any folder.
BIN=$(realpath "${1:-$(dirname "$0")/../build/tavorctl}")
cd "$(dirname "$0")/.."
STATE=$(mktemp -d /tmp/tavor-demo.XXXXXX)
/usr/bin/python3 -m emulator serve --state "$STATE" --seed demo >"$STATE/emulator.log" 2>&1 &
EMU=$!
stop_emulator() { kill "$EMU" 2>/dev/null; wait "$EMU" 2>/dev/null; rm -rf "$STATE"; }
trap stop_emulator EXIT
for _ in $(seq 1 200); do [ -f "$STATE/ready" ] && break; sleep 0.1; done
[ -f "$STATE/ready" ] || { echo "the emulator did not start:"; cat "$STATE/emulator.log"; exit 1; }
# Credentials, region, the emulator's CA (SSL_CERT_FILE) and its API domain, so that the
# region's default server reaches the emulator and no --server flag is needed.
# shellcheck disable=SC1091
source "$STATE/env"
export TAVORCACHEDIR="$STATE/cache"

if [ -t 1 ]; then BOLD=$'\033[1m' RESET=$'\033[0m'; else BOLD='' RESET=''; fi

# The words as a shell reads them back: plain words as they are, others in single quotes.
quoted() {
  local out='' word
  for word in "$@"; do
    if [[ "$word" =~ ^[A-Za-z0-9_@%+=:,./-]+$ ]]; then
      out+=" $word"
    else
      out+=" '${word//\'/\'\\\'\'}'"
    fi
  done
  printf '%s' "${out# }"
}
say() { printf '\n%s\n' "$*"; }
step() { printf '\n%s$ %s%s\n' "$BOLD" "$(quoted "$@")" "$RESET"; "$@" || true; }
# Commands join the program over time; the tour shows the ones this build has.
has() { "$BIN" "$1" --help >/dev/null 2>&1; }

step "$BIN" version
say "Discovery, through the tunnel:"
step "$BIN" api-resources --api-group=apps
say "Reading objects, as kubectl prints them:"
step "$BIN" get pods -n demo
step "$BIN" get deployments,services -n demo -o wide
step "$BIN" get deploy web -n demo -o jsonpath='{.spec.template.spec.containers[*].image}{"\n"}'
step "$BIN" get pods -A --show-labels
if has describe; then step "$BIN" describe deploy web -n demo; fi
if has logs; then step "$BIN" logs standalone -n demo --tail=3; fi

MANIFEST="$STATE/greeting.yaml"
cat >"$MANIFEST" <<'EOF'
apiVersion: v1
kind: ConfigMap
metadata:
  name: greeting
  namespace: demo
data:
  text: hello
EOF
if has apply; then
  say "Changing objects from a manifest:"
  step "$BIN" apply -f "$MANIFEST"
  sed -i 's/text: hello/text: hello again/' "$MANIFEST"
  if has diff; then step "$BIN" diff -f "$MANIFEST"; fi
  step "$BIN" apply -f "$MANIFEST"
fi
if has label; then
  say "Labels, annotations, replicas and deletion, one request per object:"
  step "$BIN" label deploy web -n demo tier=frontend
  if has annotate; then step "$BIN" annotate deploy web -n demo owner=demo-team; fi
  if has scale; then step "$BIN" scale deploy web -n demo --current-replicas=2 --replicas=3; fi
  if has set; then step "$BIN" set image deploy/web -n demo nginx=nginx:1.27; fi
  step "$BIN" get deploy web -n demo --show-labels
  step "$BIN" delete pod standalone -n demo --dry-run=server
fi
if has create; then
  say "Objects from flags, and edited in an editor (here a sed command stands in for vi):"
  step "$BIN" create configmap settings -n demo --from-literal=mode=fast --dry-run=client -o yaml
  step "$BIN" create configmap settings -n demo --from-literal=mode=fast
  if has edit; then
    step env KUBE_EDITOR="sed -i s/fast/careful/" "$BIN" edit configmap settings -n demo --output-patch
  fi
fi
if has upload; then
  say "A code package to object storage:"
  printf 'print("hello")\n' >"$STATE/app.py"
  step "$BIN" upload "$STATE/app.py"
fi

if has proxy && command -v kubectl >/dev/null; then
  say "Other Kubernetes tools through a local endpoint (here the stock kubectl):"
  KCFG="$STATE/proxy.kubeconfig"
  "$BIN" proxy --port=0 --write-kubeconfig="$KCFG" >"$STATE/proxy.out" 2>&1 &
  PROXY=$!
  for _ in $(seq 1 100); do [ -s "$STATE/proxy.out" ] && break; sleep 0.1; done
  printf '\n%s$ %s%s\n%s\n' "$BOLD" "$(quoted "$BIN" proxy --port=0 --write-kubeconfig="$KCFG") &" "$RESET" \
    "$(head -1 "$STATE/proxy.out")"
  step env KUBECONFIG="$KCFG" kubectl get deploy -n demo
  step env KUBECONFIG="$KCFG" kubectl wait --for=condition=Available deploy/web -n demo --timeout=60s
  kill -INT "$PROXY"; wait "$PROXY" 2>/dev/null || true
fi

say "Errors say what went wrong and what to do:"
step "$BIN" get pod does-not-exist -n demo
step env -u ORBISCLOUD_REGION "$BIN" get pods -n demo

printf '\nEvery request above went through one signed "VirtualServerProxy" call to the emulator.\n'
if [ -n "${TAVOR_DEMO_KEEP:-}" ]; then
  trap - EXIT
  cat <<EOF

The emulator keeps running (process $EMU). In another shell, in any folder, try commands by
hand (the cache folder is the tour's):
  source $(quoted "$STATE/env")
  export TAVORCACHEDIR=$(quoted "$TAVORCACHEDIR")
  $(quoted "$BIN") get pods -n demo
  source <($(quoted "$BIN") completion bash)      # then: $(quoted "$BIN") get <TAB>
Stop it with: kill $EMU && rm -rf $(quoted "$STATE")
EOF
else
  cat <<EOF

To keep the emulator running afterwards and try commands by hand:
  TAVOR_DEMO_KEEP=1 make demo
EOF
fi
