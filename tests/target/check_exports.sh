#!/usr/bin/env bash
# Checks that a plug-in library defines exactly the dynamic symbols of a list:
#   check_exports.sh NM LIBRARY LIST
# NM is the nm of the library's toolchain; LIST holds one name a line (blank
# lines and lines starting with # are left out). Prints each name that is
# missing and each one exported beyond the list.
set -euo pipefail
if [ $# -ne 3 ]; then
  echo "usage: $0 NM LIBRARY LIST" >&2
  exit 2
fi
nm=$1 library=$2 list=$3
[ -f "$library" ] || { echo "$library is missing" >&2; exit 1; }
[ -f "$list" ] || { echo "$list is missing" >&2; exit 1; }

expected=$(grep -v -e '^#' -e '^[[:space:]]*$' "$list" | LC_ALL=C sort -u)
[ -n "$expected" ] || { echo "$list lists no names" >&2; exit 1; }
symbols=$("$nm" -D --defined-only "$library")
actual=$(awk 'NF { print $NF }' <<<"$symbols" | LC_ALL=C sort -u)

missing=$(LC_ALL=C comm -23 <(printf '%s\n' "$expected") <(printf '%s\n' "$actual"))
extra=$(LC_ALL=C comm -13 <(printf '%s\n' "$expected") <(printf '%s\n' "$actual"))
[ -z "$missing" ] || printf 'not exported: %s\n' $missing
[ -z "$extra" ] || printf 'exported, not listed: %s\n' $extra
if [ -n "$missing$extra" ]; then
  exit 1
fi
echo "$(basename "$library") exports exactly the $(wc -l <<<"$expected") names of $(basename "$list")"
