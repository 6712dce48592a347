#!/usr/bin/env bash
# Runs the built binary under its two names and checks what users see first: the root help,
# version, options, the flag-error hint and the plugin naming. Usage: smoke_test.sh <tavorctl>
set -u
bin="$1"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cp "$bin" "$dir/tavorctl"
cp "$bin" "$dir/kubectl-tavor"
cp "$bin" "$dir/Kubectl-tavor"
export HOME="$dir/home" TAVORCACHEDIR=
failures=0

check() {  # name, expected status, expected text (grep -F), command...
  local name="$1" want_status="$2" want_text="$3"
  shift 3
  local out status
  out=$("$@" 2>&1)
  status=$?
  if [[ $status -ne $want_status ]] || ! grep -qF -- "$want_text" <<<"$out"; then
    echo "FAIL: $name (status $status)"
    echo "$out" | sed 's/^/    /'
    failures=$((failures + 1))
  fi
}

check "root help" 0 "tavorctl controls the Tavor manager." "$dir/tavorctl"
check "root groups" 0 "System Commands:" "$dir/tavorctl"
check "version" 0 "kubectl-tavor version: v0.1.3" "$dir/tavorctl" version
check "options" 0 "The following options can be passed to any command:" "$dir/tavorctl" options
check "underscore flag" 0 "kubectl-tavor version: v0.1.3" "$dir/tavorctl" --access_key_id X version
check "flag error" 1 "See 'tavorctl version --help' for usage." "$dir/tavorctl" version --bogus
check "plugin help" 0 "kubectl tavor controls the Tavor manager." "$dir/kubectl-tavor"
check "plugin usage" 0 "kubectl-tavor version [flags] [options]" "$dir/kubectl-tavor" version --help
check "capital K is standalone" 0 "  tavorctl [flags] [options]" "$dir/Kubectl-tavor"
check "completion script" 0 "complete -o default -F __tavorctl_complete tavorctl" "$dir/tavorctl" completion bash

# Help, version and options must not touch the cache directory.
if [[ -e "$dir/home/.tavor" ]]; then
  echo "FAIL: the cache directory was created"
  failures=$((failures + 1))
fi
exit $((failures > 0))
