#!/bin/bash
# Runs every fuzz target for a while on its seed corpus.
#
#   fuzz/run.sh BUILD_DIR [SECONDS]
#
# SECONDS 0 runs each target once over its seeds only (the quick check of make test).
#
# BUILD_DIR must be configured for fuzzing with a clang that has C++23 std::expected support
# (clang 19 or later: older ones lack the concepts level libstdc++ 12 asks for; Debian bookworm:
# apt-get install clang-19 libclang-rt-19-dev), e.g.
#   CC=clang-19 CXX=clang++-19 cmake -S . -B build-fuzz -G Ninja -DTAVOR_FUZZ=ON -DTAVOR_TESTS=OFF -DTAVOR_BENCH=OFF
# The targets are (re)built first. New inputs found go to BUILD_DIR/fuzz-corpus/<target>, so the
# committed seeds stay small; crashes are written to BUILD_DIR/fuzz-artifacts/.
set -euo pipefail

if [ $# -lt 1 ]; then
  echo "usage: $0 BUILD_DIR [SECONDS]" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
seconds=${2:-60}
here=$(cd "$(dirname "$0")" && pwd)
targets=(yaml_fuzz jsonpath_fuzz template_fuzz patch_fuzz kustomize_fuzz json_fuzz tunnel_reply_fuzz
  server_error_fuzz selector_fuzz custom_columns_fuzz upload_form_fuzz
  proxy_request_fuzz flags_fuzz credentials_fuzz webshell_fuzz)

cmake --build "$build" --target "${targets[@]}" -j2

mkdir -p "$build/fuzz-artifacts"
status=0
for t in "${targets[@]}"; do
  work="$build/fuzz-corpus/$t"
  mkdir -p "$work"
  if [ "$seconds" = 0 ]; then
    echo "== $t over its seeds"
    limit=(-runs=0)
  else
    echo "== $t for ${seconds}s"
    limit=(-max_total_time="$seconds")
  fi
  if ! "$build/fuzz/$t" "${limit[@]}" -print_final_stats=1 \
      -artifact_prefix="$build/fuzz-artifacts/$t-" "$work" "$here/corpus/$t" 2>"$build/fuzz-artifacts/$t.log"; then
    tail -n 40 "$build/fuzz-artifacts/$t.log" >&2
    echo "!! $t failed; see $build/fuzz-artifacts/$t.log" >&2
    status=1
  fi
  grep -E "stat::number_of_executed_units|stat::peak_rss_mb" "$build/fuzz-artifacts/$t.log" || true
done
exit $status
