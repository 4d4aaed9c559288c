#!/usr/bin/env bash
# A week of 130 services as a publisher has it in XMLTV (generated, the same
# every run): how long velmfeed takes to publish it and its CPU time and peak
# memory (max RSS, from GNU time), beside tv_cat of Debian's xmltv-util reading
# and writing the same file; velmfeed's too for the listing packed with gzip
# and for the listing with one runaway 20 MB description (velmfeed reads the
# listing in pieces and keeps 64 KiB of a text at most, so neither should cost
# more memory than the plain listing); the bytes of the data files a receiver downloads
# for each --compress; and how many bytes a receiver downloads when one
# programme changes (the index and the files that differ) against the whole feed.
#
#   bench/feed_week.sh BUILD_DIR [WORK_DIR]
#
# Each program runs three times; the best time counts.
set -euo pipefail

build=$(cd "${1:?usage: bench/feed_week.sh BUILD_DIR [WORK_DIR]}" && pwd)
work=${2:-$build/feed-week}
velmfeed=$build/velmfeed
command -v tv_cat > /dev/null || { echo "tv_cat is missing: apt-get install xmltv-util" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time is missing: apt-get install time" >&2; exit 1; }
rm -rf "$work"
mkdir -p "$work"

python3 "$(dirname "$0")/week_listing.py" "$work" 1
echo "listing: $(stat -c %s "$work/week.xml") bytes"

best() {  # best of three wall-clock times of a command, in seconds
  local b="" t
  for _ in 1 2 3; do
    t=$( { TIMEFORMAT=%R; time "$@" > /dev/null 2>&1; } 2>&1 )
    if [ -z "$b" ] || awk -v t="$t" -v b="$b" 'BEGIN { exit !(t < b) }'; then b=$t; fi
  done
  echo "$b"
}

feed() {  # feed LISTING OUT [COMPRESSION, default bzip2 as velmfeed's]
  "$velmfeed" --xmltv "$1" --channels "$work/channels.map" --out "$2" --hours-per-file 6 --compress "${3:-bzip2}"
}

usage() {  # NAME PROGRAM ARGS...: one run's user and system CPU seconds and max RSS
  local name=$1 user sys rss
  shift
  rm -rf "$work/feed"
  /usr/bin/time -f "%U %S %M" -o "$work/time.txt" "$@" > /dev/null 2> "$work/time-stderr.txt" ||
    { echo "$name failed:" >&2; cat "$work/time-stderr.txt" >&2; exit 1; }
  read -r user sys rss < "$work/time.txt"
  echo "$name: CPU ${user} s user + ${sys} s system, max RSS ${rss} KB"
}

velmfeed_time=$(best feed "$work/week.xml" "$work/feed")
tvcat_time=$(best tv_cat --output "$work/tv_cat.xml" "$work/week.xml")
echo "velmfeed: ${velmfeed_time} s, tv_cat: ${tvcat_time} s, velmfeed / tv_cat: $(awk -v a="$velmfeed_time" -v b="$tvcat_time" 'BEGIN { printf "%.3f", a / b }')"
usage velmfeed "$velmfeed" --xmltv "$work/week.xml" --channels "$work/channels.map" --out "$work/feed" \
  --hours-per-file 6 --compress bzip2
usage tv_cat tv_cat --output "$work/tv_cat.xml" "$work/week.xml"
gzip -c "$work/week.xml" > "$work/week.xml.gz"
usage "velmfeed, the listing packed with gzip" "$velmfeed" --xmltv "$work/week.xml.gz" \
  --channels "$work/channels.map" --out "$work/feed" --hours-per-file 6 --compress bzip2
# The first description 20 MB long (in a single line, as a broken export writes it).
python3 - "$work" << 'EOF'
import sys
work = sys.argv[1]
text = open(f"{work}/week.xml", encoding="utf-8").read()
at = text.index("<desc") + len('<desc lang="en">')
words = "news weather drama film report live quiz garden travel music history science "
with open(f"{work}/week-long-desc.xml", "w", encoding="utf-8") as f:
    f.write(text[:at] + (words * (20 * 1024 * 1024 // len(words) + 1))[:20 * 1024 * 1024] + text[at:])
EOF
echo "listing with a 20 MB description: $(stat -c %s "$work/week-long-desc.xml") bytes"
usage "velmfeed, one 20 MB description" "$velmfeed" --xmltv "$work/week-long-desc.xml" \
  --channels "$work/channels.map" --out "$work/feed" --hours-per-file 6 --compress bzip2
rm -f "$work/week-long-desc.xml"

# What a receiver downloads for the whole week with each packing: the data
# files (the index aside, the same for all).
for compress in none bzip2 gzip cycle; do
  rm -rf "$work/feed"
  feed "$work/week.xml" "$work/feed" "$compress" > /dev/null
  bytes=0 files=0
  for f in "$work/feed"/epg-*.dat*; do
    bytes=$((bytes + $(stat -c %s "$f")))
    files=$((files + 1))
  done
  echo "compress $compress: $bytes bytes in $files data files"
done

rm -rf "$work/feed" "$work/feed2"
feed "$work/week.xml" "$work/feed" > /dev/null
feed "$work/week2.xml" "$work/feed2" > /dev/null
whole=0 changed=0 files=0 changedFiles=0
for f in "$work/feed2"/*; do
  size=$(stat -c %s "$f")
  whole=$((whole + size))
  files=$((files + 1))
  if ! cmp -s "$f" "$work/feed/$(basename "$f")"; then
    changed=$((changed + size))
    changedFiles=$((changedFiles + 1))
  fi
done
echo "one programme changed: $changedFiles of $files files differ (the index included);" \
     "a receiver downloads $changed of $whole bytes ($(awk -v a="$changed" -v b="$whole" 'BEGIN { printf "%.2f", 100 * a / b }') %)"
