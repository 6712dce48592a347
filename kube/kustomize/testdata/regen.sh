#!/bin/sh
# Rewrites the expected output of every case from a stock kubectl (`kubectl kustomize`, which
# needs no cluster). Cases that must fail keep their hand-checked .err file.
cd "$(dirname "$0")" || exit 1
for d in */; do
  c=${d%/}
  [ -f "$c.err" ] && continue
  kubectl kustomize "$c" > "$c.yaml" 2>/dev/null || echo "failed: $c"
done
