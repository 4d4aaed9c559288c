#!/usr/bin/env bash
# Checks that the box code is C++98 as the receivers' compilers (gcc 3.4 to
# 4.4) take it: every source of the plug-ins and of revezed (epg/, swapper/,
# cmd/) and every host/ header they include, each compiled on its own with
# gcc and with clang in C++98 mode, pedantic, with every warning an error.
# `long long` is allowed (gcc 3.4 has it, and the box code uses <stdint.h>).
# Any diagnostic fails the check, a warning that is not an error too.
#
#   scripts/check-cxx98.sh
#
# Prints one line per file and a summary; the exit status is 1 when a file
# fails with either compiler. The compilers are g++ and clang++-14, or those
# named by CXX98_GXX and CXX98_CLANG.
set -euo pipefail
cd "$(dirname "$0")/.."

gxx=${CXX98_GXX:-g++}
clang=${CXX98_CLANG:-clang++-14}
for c in "$gxx" "$clang"; do
  command -v "$c" >/dev/null || { echo "$0: $c is missing (scripts/install-deps.sh installs it)" >&2; exit 2; }
done
common=(-pedantic -Wall -Wextra -Werror -Wno-long-long -fsyntax-only -I.)
gxx_flags=(-std=gnu++98 "${common[@]}")
clang_flags=(-std=c++98 "${common[@]}")

shopt -s nullglob
sources=(epg/*/*.cpp swapper/*.cpp cmd/*.cpp)
[ ${#sources[@]} -gt 0 ] || { echo "$0: no box sources found" >&2; exit 2; }

# The host/ headers the box code includes, directly or through other host/
# headers (each is checked on its own, as a header, so that it carries what it
# needs itself).
host_includes() {
  sed -n 's|^[[:space:]]*#[[:space:]]*include[[:space:]]*"\(host/[^"]*\)".*|\1|p' "$@" | LC_ALL=C sort -u
}
headers=$(host_includes "${sources[@]}" epg/*/*.h swapper/*.h cmd/*.h)
while :; do
  more=$(printf '%s\n' $headers $(host_includes $headers) | LC_ALL=C sort -u)
  [ "$more" = "$headers" ] && break
  headers=$more
done
for h in $headers; do
  [ -f "$h" ] || { echo "$0: $h is included but missing" >&2; exit 2; }
done

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# check LANGUAGE FILE: compiles FILE with both compilers; prints its line and
# any diagnostics; returns 1 when there are any.
checked=0 failed=0
check() {
  local lang=$1 file=$2 status=ok
  checked=$((checked + 1))
  if ! "$gxx" "${gxx_flags[@]}" -x "$lang" "$file" >/dev/null 2>"$scratch/gxx" || [ -s "$scratch/gxx" ]; then
    status=FAIL
  fi
  if ! "$clang" "${clang_flags[@]}" -x "$lang" "$file" >/dev/null 2>"$scratch/clang" || [ -s "$scratch/clang" ]; then
    status=FAIL
  fi
  printf '%-4s %s\n' "$status" "$file"
  if [ $status = FAIL ]; then
    failed=$((failed + 1))
    [ -s "$scratch/gxx" ] && { echo "  --- $gxx ${gxx_flags[*]}"; sed 's/^/  /' "$scratch/gxx"; }
    [ -s "$scratch/clang" ] && { echo "  --- $clang ${clang_flags[*]}"; sed 's/^/  /' "$scratch/clang"; }
  fi
  return 0
}

echo "C++98: $gxx ${gxx_flags[*]}"
echo "C++98: $clang ${clang_flags[*]}"
for f in "${sources[@]}"; do check c++ "$f"; done
for h in $headers; do check c++-header "$h"; done

if [ $failed -ne 0 ]; then
  echo "C++98: $failed of $checked files fail (${#sources[@]} sources, $(wc -w <<<"$headers") host headers)"
  exit 1
fi
echo "C++98: all $checked files clean with both compilers (${#sources[@]} sources, $(wc -w <<<"$headers") host headers)"
