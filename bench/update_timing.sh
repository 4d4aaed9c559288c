#!/usr/bin/env bash
# How long a receiver's user waits for the guide, at the receiver's real clock:
# a feed of 130 services for 8 days in 14 bzip2 files on a local HTTP server,
# loaded by the real plug-in in velmhost
#   - after "Download now" in the setup menu (every file downloaded), and
#   - after a restart with every file stored in the cache folder,
# each against the fixed sleeps the loading protocol imposes (one second before
# unpacking a file and one between the EPG cache's start and load messages: 28 s
# for 14 files).
#
#   bench/update_timing.sh BUILD_DIR [WORK_DIR]
#
# BUILD_DIR holds velmhost, velmfeed and plugins/ (any build of the project, so
# two builds can be compared). Needs user namespaces (velmhost --root).
set -euo pipefail
. "$(dirname "$0")/serve_folder.sh"

build=$(cd "${1:?usage: bench/update_timing.sh BUILD_DIR [WORK_DIR]}" && pwd)
work=${2:-$build/update-timing}
rm -rf "$work"
mkdir -p "$work/www" "$work/root/etc" "$work/root/var/epgcache" "$work/root/var/tuxbox/config/enigma"

# 14-hour slots from the one now falls in: 8 days are 14 files.
now=$(date +%s)
slot=$((14 * 3600))
from=$((now / slot * slot))
python3 - "$work/schedule.txt" "$work/root/var/tuxbox/config/enigma/services" "$from" << 'EOF'
import sys, time
schedule, services, start = sys.argv[1], sys.argv[2], int(sys.argv[3])
with open(schedule, "w") as s, open(services, "w") as l:
    for sid in range(1, 131):
        s.write(f"service 1 1 {sid} Channel {sid}\n")
        l.write(f"1 1 {sid} Channel {sid}\n")
    for sid in range(1, 131):
        for n in range(8 * 48):
            t = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(start + n * 1800))
            s.write(f"event 1 1 {sid} {t} 30 Programme {n} on {sid} | Part {n} of the week's story on channel {sid}\n")
EOF
"$build/velmfeed" --schedule "$work/schedule.txt" --out "$work/www" --hours-per-file 14 --compress bzip2 > /dev/null
files=$(ls "$work/www" | grep -c '\.bz2$')

server=
trap 'kill $server 2> /dev/null' EXIT
serve_folder "$work/www" "$work/http.log"

cat > "$work/root/etc/VelmEPG.xml" << EOF
<VelmoraEPG>
  <EPGInfoURLGroup><EPGInfoURL>http://127.0.0.1:$port/index.xml</EPGInfoURL></EPGInfoURLGroup>
  <EPGCacheFolder>/var/epgcache</EPGCacheFolder>
  <CacheEPGFiles>true</CacheEPGFiles>
  <EPGCacheHours>200</EPGCacheHours>
</VelmoraEPG>
EOF

# Runs velmhost with a script; prints the seconds from its "echo start" to the
# line that the last wait-log prints.
timed() {
  local script=$1
  printf '%s' "$script" > "$work/script"
  "$build/velmhost" --root "$work/root" --plugins "$build/plugins" --script "$work/script" \
      --log "$work/velmhost.log" 2>&1 |
    while IFS= read -r line; do printf '%s %s\n' "$(date +%s.%N)" "$line"; done > "$work/run.out"
  awk '/ start$/ && !s { s = $1 } /found: / { f = $1 } /timeout: / { print "timed out" > "/dev/stderr"; exit 1 }
       END { printf "%.1f\n", f - s }' "$work/run.out"
}

update=$(timed "echo start
menu
select 7
select 2
ok
back
wait-log ${files}x [VelmEPG] epg data loaded. 900
quit
")
restart=$(timed "echo start
wait-log ${files}x [VelmEPG] epg data loaded. 900
quit
")
fixed=$((2 * files))
echo "$files files; fixed sleeps of the protocol: ${fixed} s"
awk -v u="$update" -v r="$restart" -v f="$fixed" 'BEGIN {
  printf "update after Download now: %.1f s (%.2f x the fixed sleeps)\n", u, u / f
  printf "restart, every file stored: %.1f s (%.2f x the fixed sleeps)\n", r, r / f }'
