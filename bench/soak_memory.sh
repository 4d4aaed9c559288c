#!/usr/bin/env bash
# Whether velmhost's memory stays flat over many update cycles: the real plug-in
# in velmhost against a feed on a local HTTP server, the receiver's clock 600
# times faster than the real one and an update interval of one minute, so that
# a cycle (fetch the index, load what changed, wait) takes a fraction of a real
# second. A new edition of the feed replaces the last every three real
# seconds, so that cycles load data files too, not only the index. Prints
# velmhost's resident memory (VmRSS, and its peak VmHWM, from /proc/PID/status)
# after the first cycles, half-way and at the end, with the number of cycles.
#
#   bench/soak_memory.sh BUILD_DIR [WORK_DIR] [CYCLES]
#
# BUILD_DIR holds velmhost, velmfeed and plugins/. Everything is written under
# WORK_DIR (default BUILD_DIR/soak-memory), which is emptied first. CYCLES is
# the number of update cycles to run (default 120; at this clock the feed's two
# days are past after about 1,500 cycles, and later cycles load nothing). Needs
# user namespaces (velmhost --root).
set -euo pipefail
. "$(dirname "$0")/serve_folder.sh"

usage="usage: bench/soak_memory.sh BUILD_DIR [WORK_DIR] [CYCLES]"
build=$(cd "${1:?$usage}" && pwd)
work=${2:-$build/soak-memory}
cycles=${3:-120}
first=5
scale=600
[[ $cycles =~ ^[0-9]+$ ]] && ((cycles > first)) || { echo "$usage (CYCLES above $first)" >&2; exit 2; }
rm -rf "$work"
mkdir -p "$work/www" "$work/root/etc" "$work/root/var/epgcache" "$work/root/var/tuxbox/config/enigma"
work=$(cd "$work" && pwd)

# Two days of 20 services in six-hour files; each new edition changes the titles
# of the first slot, so that it makes one file new.
now=$(date +%s)
from=$((now / 21600 * 21600))
python3 - "$work" "$from" << 'EOF'
import sys, time
work, start = sys.argv[1], int(sys.argv[2])
with open(f"{work}/root/var/tuxbox/config/enigma/services", "w") as l:
    for sid in range(1, 21):
        l.write(f"1 1 {sid} Channel {sid}\n")
with open(f"{work}/schedule.in", "w") as s:
    for sid in range(1, 21):
        s.write(f"service 1 1 {sid} Channel {sid}\n")
    for sid in range(1, 21):
        for n in range(96):
            t = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(start + n * 1800))
            take = " (take TAKE)" if n < 12 else ""
            s.write(f"event 1 1 {sid} {t} 30 Programme {n}{take} on {sid} | Part {n} of the day on channel {sid}\n")
EOF
publish() {
  sed "s/TAKE/$1/" "$work/schedule.in" > "$work/schedule.txt"
  "$build/velmfeed" --quiet --schedule "$work/schedule.txt" --out "$work/www" --hours-per-file 6 --compress bzip2
}
publish 0

server=
host=
editions=
cleanup() {
  for pid in $editions $host $server; do kill "$pid" 2> /dev/null || true; done
}
trap cleanup EXIT
serve_folder "$work/www" "$work/http.log"

cat > "$work/root/etc/VelmEPG.xml" << EOF
<VelmoraEPG>
  <EPGInfoURLGroup><EPGInfoURL>http://127.0.0.1:$port/index.xml</EPGInfoURL></EPGInfoURLGroup>
  <EPGCacheFolder>/var/epgcache</EPGCacheFolder>
  <EPGUpdateInterval>1</EPGUpdateInterval>
  <EPGCacheHours>48</EPGCacheHours>
</VelmoraEPG>
EOF
printf 'i:/velmora/epg/enableAutoDownload=1\n' > "$work/root/var/tuxbox/config/enigma/config"

# velmhost runs until the cycles are done (plus a margin while the figures are
# read), bounded in real time.
attempt='[VelmEPG] updating epg info...'
printf 'wait-log %dx %s 1200\nquit\n' $((cycles + 2)) "$attempt" > "$work/script"
log=$work/velmhost.log
began=$(date +%s.%N)
"$build/velmhost" --root "$work/root" --plugins "$build/plugins" --script "$work/script" --log "$log" \
  --time-scale "$scale" > "$work/velmhost.out" 2>&1 &
host=$!

# Every few real seconds, a new edition.
(
  for take in $(seq 400); do
    sleep 3
    publish "$take"
  done
) &
editions=$!

# With --root, velmhost runs the receiver in a child of its own: that child's
# memory is the receiver's.
receiver() {
  local child
  child=$(cat "/proc/$host/task/$host/children" 2> /dev/null | awk '{ print $1 }')
  echo "${child:-$host}"
}
done_cycles() { grep -cF -- "$attempt" "$log" 2> /dev/null || true; }
# Waits (bounded) until the log shows 'n' cycles begun; prints the count then.
wait_cycles() {
  local n=$1 seen=0 deadline=$((SECONDS + 1200))
  while seen=$(done_cycles) && ((seen < n)); do
    kill -0 "$host" 2> /dev/null || { echo "velmhost ended after $seen cycles; see $work/velmhost.out" >&2; exit 1; }
    ((SECONDS < deadline)) || { echo "timed out after $seen cycles" >&2; exit 1; }
    sleep 0.05
  done
  echo "$seen"
}
memory() {
  local pid
  pid=$(receiver)
  awk -v pid="$pid" '/^VmRSS|^VmHWM/ { printf "%s %s %s  ", $1, $2, $3 } END { printf "(pid %s)", pid }' \
    "/proc/$pid/status"
}

at_first=$(wait_cycles "$first")
first_memory=$(memory)
first_time=$(date +%s.%N)
# Half-way: by then the log velmhost keeps for wait-log (the last 10,000 lines,
# about 25 a cycle) has long reached its bound, so from here on the memory
# should not grow at all.
at_half=$(wait_cycles $((cycles / 2)))
half_memory=$(memory)
at_end=$(wait_cycles "$cycles")
end_memory=$(memory)
end_time=$(date +%s.%N)
wait "$host" || true
host=
loads=$(grep -cF -- '[VelmEPG] epg data loaded.' "$log" || true)

echo "velmhost --time-scale $scale, EPGUpdateInterval 1 min; $loads data files loaded in all"
echo "after cycle $at_first: $first_memory"
echo "after cycle $at_half: $half_memory"
echo "after cycle $at_end: $end_memory"
awk -v a="$began" -v f="$first_time" -v e="$end_time" -v n=$((at_end - at_first)) 'BEGIN {
  printf "%d cycles in %.1f real s (%.0f ms a cycle); %.1f real s in all\n", n, e - f, (e - f) * 1000 / n, e - a }'
