#!/usr/bin/env bash
# velmfeed as listings grow: week listings of 130, 520 and 2,080 services (1x,
# 4x and 16x, about 15, 60 and 250 MB; with --huge also 64x, about 1 GB),
# each published as by default (bzip2, --memory-budget 64M) with one job and
# with one per processor, and unpacked (--compress none) like for like with
# tv_cat of Debian's xmltv-util reading and writing the same file: CPU time
# (user + system), wall time and peak memory (max RSS) of each run, from GNU
# time, in one table.
#
#   bench/feed_scale.sh BUILD_DIR [WORK_DIR] [--huge]
set -euo pipefail

build=$(cd "${1:?usage: bench/feed_scale.sh BUILD_DIR [WORK_DIR] [--huge]}" && pwd)
work=${2:-$build/feed-scale}
[ "$work" = --huge ] && work=$build/feed-scale
scales=(1 4 16)
[ "${*: -1}" = --huge ] && scales+=(64)
velmfeed=$build/velmfeed
command -v tv_cat > /dev/null || { echo "tv_cat is missing: apt-get install xmltv-util" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time is missing: apt-get install time" >&2; exit 1; }
cores=$(nproc)
rm -rf "$work"
mkdir -p "$work"

# run NAME PROGRAM ARGS...: one row of the table.
run() {
  local name=$1 user sys wall rss
  shift
  rm -rf "$work/feed" "$work/tv_cat.xml"
  /usr/bin/time -f "%U %S %e %M" -o "$work/time.txt" "$@" > /dev/null 2> "$work/stderr.txt" ||
    { echo "$name failed:" >&2; cat "$work/stderr.txt" >&2; exit 1; }
  read -r user sys wall rss < "$work/time.txt"
  printf '%-8s %7s MB  %-20s %8.2f s %8.2f s %8d KB\n' "${scale}x" "$mb" "$name" \
    "$(awk -v u="$user" -v s="$sys" 'BEGIN { print u + s }')" "$wall" "$rss"
}

printf '%-8s %10s  %-20s %10s %10s %11s\n' listing size program CPU wall "max RSS"
for scale in "${scales[@]}"; do
  python3 "$(dirname "$0")/week_listing.py" "$work" "$scale" --one > /dev/null
  mb=$(( $(stat -c %s "$work/week.xml") / 1000000 ))
  # The listing's dates are fixed: --allow-stale publishes it in any year.
  for jobs in 1 "$cores"; do
    run "velmfeed --jobs $jobs" "$velmfeed" --xmltv "$work/week.xml" --channels "$work/channels.map" \
      --out "$work/feed" --hours-per-file 6 --allow-stale --quiet --jobs "$jobs"
  done
  run "velmfeed unpacked" "$velmfeed" --xmltv "$work/week.xml" --channels "$work/channels.map" \
    --out "$work/feed" --hours-per-file 6 --allow-stale --quiet --jobs 1 --compress none
  run tv_cat tv_cat --output "$work/tv_cat.xml" "$work/week.xml"
done
rm -rf "$work"
