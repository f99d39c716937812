#!/usr/bin/env bash
# Runs every fuzz target of a build for a bounded time on its seed corpus.
# Usage: fuzz/run.sh BUILD_DIR SECONDS_PER_TARGET [RANDOM_SEED]
# With a random seed, the mutations start from it, so that a failure of a test run can be looked
# for again from the same seed (coverage feedback still varies a little from run to run); without
# one, each run explores anew.
# New inputs go to BUILD_DIR/fuzz/found/<name>, crashes to BUILD_DIR/fuzz/artifacts/; the seeds in
# fuzz/corpus/<name> are only read. Exits non-zero when a target finds a failure.
set -euo pipefail
build=${1:?build directory}
seconds=${2:?seconds per target}
seed=${3:+-seed=$3}
here=$(cd "$(dirname "$0")" && pwd)
artifacts="$build/fuzz/artifacts"
mkdir -p "$artifacts"
status=0
for seeds in "$here"/corpus/*/; do
  name=$(basename "$seeds")
  bin="$build/fuzz/${name}_fuzzer"
  [ -x "$bin" ] || { echo "missing fuzz target $bin" >&2; exit 1; }
  work="$build/fuzz/found/$name"
  mkdir -p "$work"
  log="$build/fuzz/$name.log"
  if "$bin" $seed -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=8192 \
      -print_final_stats=1 -artifact_prefix="$artifacts/${name}-" "$work" "$seeds" >"$log" 2>&1; then
    result=ok
  else
    result=FAILED
    status=1
    tail -n 40 "$log" >&2
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  echo "fuzz $name: $result, ${runs:-?} runs in ${seconds}s, corpus $(ls "$work" | wc -l) inputs"
done
exit $status
