#!/bin/bash
# Runs every benchmark program of a build folder (default build/release);
# each prints its own figures. Fails when a benchmark fails, after all ran.
set -u
build=${1:-build/release}
status=0
found=0
for exe in "$build"/bench/*_bench; do
  [ -x "$exe" ] || continue
  found=1
  echo "=== $(basename "$exe")"
  if ! "$exe"; then
    echo "$(basename "$exe") failed"
    status=1
  fi
  echo
done
if [ "$found" = 0 ]; then
  echo "no benchmarks in $build/bench (configure with -DTOLLVANE_BENCH=ON)"
  exit 1
fi
exit $status
