#!/usr/bin/env bash
# The rooms of epg/ and what each may include of the others. The plug-in is one
# class whose parts live in three rooms, which include one another: plugin/
# (the host's plug-in objects, the configuration, the worker, the setup menu),
# feed/ (reading, checking and storing a feed) and download/ (the download
# commands, the wget check, the mirror draw). Under them service_map/, status/
# and signature/, which include nothing of the plug-in nor of one another; last
# shared/, which includes nothing of any room. A file outside signature/
# includes of it only signature.h. Every source of epg/ is in a room.
#
#   scripts/check-epg-rooms.sh            (from the top of the sources)
set -euo pipefail
cd "$(dirname "$0")/.."

declare -A level=([plugin]=3 [feed]=3 [download]=3
                  [service_map]=2 [status]=2 [signature]=2
                  [shared]=1)
failed=0
fail() { echo "$1"; failed=1; }

for f in epg/*; do
  [ -d "$f" ] || [ "$f" = epg/VelmoraEPG.map ] || fail "$f: a file of epg/ outside its rooms"
done
for d in epg/*/; do
  room=$(basename "$d")
  [ -n "${level[$room]:-}" ] || fail "$d: a room this check does not know; give it its level here"
done

for f in epg/*/*.h epg/*/*.cpp; do
  room=$(basename "$(dirname "$f")")
  [ -n "${level[$room]:-}" ] || continue
  while IFS=: read -r line target; do
    other=${target%%/*}
    [ "$other" = "$room" ] && continue
    if [ -z "${level[$other]:-}" ]; then
      fail "$f:$line: includes epg/$target, in no room"
    elif [ "${level[$other]}" -gt "${level[$room]}" ]; then
      fail "$f:$line: $room/ includes epg/$target: a room below includes nothing of one above"
    elif [ "${level[$other]}" -eq "${level[$room]}" ] && [ "${level[$room]}" -ne 3 ]; then
      fail "$f:$line: $room/ includes epg/$target: rooms side by side include nothing of each other"
    elif [ "$other" = signature ] && [ "$target" != signature/signature.h ]; then
      fail "$f:$line: includes epg/$target: outside signature/, only signature/signature.h"
    fi
  done < <(grep -n '^[[:space:]]*#[[:space:]]*include[[:space:]]*"epg/' "$f" |
             sed 's|^\([0-9]*\):.*"epg/\([^"]*\)".*|\1:\2|')
done
[ "$failed" -eq 0 ] && echo "epg/: every include goes to its own room or to one below"
exit "$failed"
