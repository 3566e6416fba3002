#!/bin/bash
# Runs every fuzz target of a build for a bounded time, side by side.
#   bash fuzz/run_all.sh BUILD_DIR SECONDS
# Seeds come from the unit tests' case tables (fuzz_seed_corpus), from media
# made at run time by ffmpeg and our segment writer (fuzz_media_seeds) and from
# fuzz/corpus/<target>/ when it exists; what a run learns stays in
# BUILD_DIR/corpus/<target>/. A crash leaves its input in BUILD_DIR/crashes/
# and makes the script fail; once mended, that input goes into
# fuzz/corpus/<target>/, which `make test` replays through the target.
set -u
build=${1:?build folder}
seconds=${2:-60}
here=$(cd "$(dirname "$0")" && pwd)
jobs=$(nproc)

"$build/fuzz/fuzz_seed_corpus" "$build/seeds" || exit 1
# Seeds from media made now (needs ffmpeg); the targets still run without.
"$build/fuzz/fuzz_media_seeds" "$build/seeds" || echo "media seeds incomplete" >&2
mkdir -p "$build/corpus" "$build/crashes" "$build/logs"

targets=()
for program in "$build"/fuzz/*_fuzz; do
  [ -x "$program" ] && targets+=("$program")
done
if [ ${#targets[@]} -eq 0 ]; then
  echo "no fuzz targets in $build/fuzz" >&2
  exit 1
fi

run_one() {
  local program=$1 name
  name=$(basename "$program")
  local corpus="$build/corpus/$name"
  mkdir -p "$corpus"
  local seeds=()
  [ -d "$build/seeds/$name" ] && seeds+=("$build/seeds/$name")
  [ -d "$here/corpus/$name" ] && seeds+=("$here/corpus/$name")
  "$program" "$corpus" "${seeds[@]}" -max_total_time="$seconds" -max_len=70000 -timeout=10 \
    -rss_limit_mb=2048 -artifact_prefix="$build/crashes/$name-" -print_final_stats=1 \
    > "$build/logs/$name.log" 2>&1
  local rc=$?
  local execs
  execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$build/logs/$name.log" | grep -o '[0-9]*$')
  local cov
  cov=$(grep -o 'cov: [0-9]*' "$build/logs/$name.log" | tail -1)
  if [ $rc -eq 0 ]; then
    echo "$name: ok, ${execs:-?} runs in ${seconds}s, $cov, corpus $(ls "$corpus" | wc -l) inputs"
  else
    echo "$name: FAILED (exit $rc), see $build/logs/$name.log"
  fi
  return $rc
}

failed=0
pids=()
for program in "${targets[@]}"; do
  run_one "$program" &
  pids+=($!)
  # At most one target per processor at a time.
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do sleep 1; done
done
for pid in "${pids[@]}"; do
  wait "$pid" || failed=1
done
exit $failed
