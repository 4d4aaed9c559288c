#!/usr/bin/env bash
# Prints what the box gets from a build for the receiver's processor: the
# stripped size of each deliverable, as it would be copied to a box, and the
# number of dynamic symbols each plug-in library defines (what it exports);
# then each deliverable's versioned imports that a receiver of the era may
# lack (above GLIBC_2.3, GLIBCXX_3.4, CXXABI_1.3, GCC_3.4), with the functions
# of ours that need each one, checked against scripts/box-imports.table
# (scripts/box-imports.py): the exit status is 1 when an import is not in the
# table or the table lists one that no deliverable imports any more.
#
#   scripts/box-sizes.sh BUILD_DIR
#
# The deliverables are stripped as copies in a scratch folder inside BUILD_DIR;
# the build's own files are left as they are. The binutils are the cross
# toolchain's (powerpc-linux-gnu-*), or those named by STRIP, NM, READELF and
# OBJDUMP.
set -euo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 BUILD_DIR" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
strip=${STRIP:-powerpc-linux-gnu-strip}
nm=${NM:-powerpc-linux-gnu-nm}

scratch=$(mktemp -d "$build/box-sizes.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

printf '%-20s %14s %16s\n' deliverable "stripped bytes" "exported symbols"
for file in plugins/VelmoraEPG.so plugins/qvrepgswapper.so revezed; do
  if [ ! -f "$build/$file" ]; then
    echo "$0: $build/$file is missing" >&2
    exit 1
  fi
  copy="$scratch/$(basename "$file")"
  cp "$build/$file" "$copy"
  "$strip" --strip-all "$copy"
  size=$(stat -c %s "$copy")
  exports=-
  case $file in
    *.so) exports=$("$nm" -D --defined-only "$copy" | wc -l) ;;
  esac
  printf '%-20s %14s %16s\n' "$(basename "$file")" "$size" "$exports"
done

echo
"$(dirname "$0")/box-imports.py" "$build"
