#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build for the given number of seconds,
# starting from its seed corpus. New inputs go to a scratch folder, so the
# seeds in the repo change only when someone adds a finding on purpose.
set -euo pipefail
build="${1:-build-fuzz}"
seconds="${2:-30}"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
shopt -s nullglob
targets=("$build"/bin/fuzz_*)
if [ "${#targets[@]}" -eq 0 ]; then
  echo "fuzz: no targets in $build/bin" >&2
  exit 1
fi
for target in "${targets[@]}"; do
  name="$(basename "$target")"
  seeds="$root/fuzz/corpus/${name#fuzz_}"
  scratch="$build/corpus/${name#fuzz_}"
  artifacts="$build/artifacts/${name#fuzz_}/"
  mkdir -p "$scratch" "$artifacts"
  echo "fuzz: $name for ${seconds}s"
  "$target" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$artifacts" \
            "$scratch" "$seeds" 2>&1 | tail -n 12
  status="${PIPESTATUS[0]}"
  if [ "$status" -ne 0 ]; then
    echo "fuzz: $name failed (exit $status); inputs in $artifacts" >&2
    exit "$status"
  fi
done
