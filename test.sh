#!/usr/bin/env bash
# Builds everything and runs every test: once in a normal build, then in an
# AddressSanitizer build and a ThreadSanitizer build; last, the deliverables are
# built for the receiver's 32-bit big-endian PowerPC and the tests of their
# machine-dependent arithmetic run there under qemu.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh --target

jobs=$(nproc)
run() {
  local dir=$1; shift
  echo "=== $dir"
  local gen=(); [ -f "$dir/CMakeCache.txt" ] || gen=(-G Ninja)
  cmake -S . -B "$dir" "${gen[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$dir" -j"$jobs"
  ctest --test-dir "$dir" --output-on-failure -j"$jobs" --timeout 300
}

run build
run build-asan -DVELM_SANITIZE=address -DVELM_BENCH=OFF
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" run build-tsan -DVELM_SANITIZE=thread -DVELM_BENCH=OFF
run build-powerpc -DCMAKE_TOOLCHAIN_FILE=cmake/powerpc-linux-gnu.cmake
# What a box gets: each deliverable's stripped size and each plug-in's exports.
scripts/box-sizes.sh build-powerpc
# The fuzz targets, built with clang and libFuzzer: every seed, then a bounded run of each.
echo "=== build-fuzz"
cmake -S . -B build-fuzz -G Ninja -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DVELM_FUZZ=ON -DBUILD_TESTING=OFF -DVELM_BENCH=OFF >/dev/null
cmake --build build-fuzz -j"$jobs" --target fuzzers
fuzz/run.sh build-fuzz 20
echo "all tests passed"
