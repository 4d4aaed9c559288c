#!/usr/bin/env bash
# Runs the fuzz targets of a build made with -DVELM_FUZZ=ON: first every seed of
# every target once, then each target fuzzes for a bounded time, starting from a
# scratch copy of its seeds so that the committed corpus stays as it is. Stops
# with a failure at the first crash, hang or broken property; the input that did
# it is kept in BUILD_DIR/fuzz-artifacts.
#
#   fuzz/run.sh BUILD_DIR [SECONDS_PER_TARGET]     (default 20 seconds)
set -euo pipefail

src=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: fuzz/run.sh BUILD_DIR [SECONDS_PER_TARGET]}" && pwd)
seconds=${2:-20}
targets=(config_reader index_reader xsd_datetime eit_codec join_arguments)
limits=(-timeout=5 -rss_limit_mb=1024)

work=$(mktemp -d "$build/fuzz-run.XXXXXX")
trap 'rm -rf "$work"' EXIT
artifacts=$build/fuzz-artifacts
mkdir -p "$work/tmp" "$artifacts"
# The targets' own temporary folders and receiver roots go below the scratch folder.
export TMPDIR=$work/tmp
if ! command -v llvm-symbolizer >/dev/null && [ -x /usr/bin/llvm-symbolizer-14 ]; then
  export ASAN_SYMBOLIZER_PATH=/usr/bin/llvm-symbolizer-14
fi

# run_target NAME LOG ARGS...: the program, bounded from outside as well; on
# failure its log's end is shown.
run_target() {
  local name=$1 log=$2; shift 2
  if ! timeout --kill-after=10 $((seconds + 120)) "$build/fuzz/${name}_fuzzer" "$@" >"$log" 2>&1; then
    tail -n 60 "$log"
    echo "fuzz: $name failed; the input is in $artifacts (log: $log)" >&2
    cp "$log" "$artifacts/"
    exit 1
  fi
}

for t in "${targets[@]}"; do
  echo "--- $t: replaying $(ls "$src/corpus/$t" | wc -l) seeds"
  run_target "$t" "$work/$t-replay.log" "${limits[@]}" -artifact_prefix="$artifacts/$t-" "$src/corpus/$t"/*
done

for t in "${targets[@]}"; do
  cp -r "$src/corpus/$t" "$work/corpus-$t"
  run_target "$t" "$work/$t-fuzz.log" "${limits[@]}" -max_len=4096 -max_total_time="$seconds" \
    -print_final_stats=1 -artifact_prefix="$artifacts/$t-" "$work/corpus-$t"
  echo "--- $t: $(grep -o 'stat::number_of_executed_units: *[0-9]*' "$work/$t-fuzz.log" | grep -o '[0-9]*$') inputs in ${seconds}s, no failure"
done
echo "fuzz: every target passed"
