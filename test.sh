#!/usr/bin/env bash
# Builds everything and runs every test: first the box code is checked to be
# C++98 as the receivers' compilers take it; then everything is built and
# tested once in a normal build, then in an AddressSanitizer build and a
# ThreadSanitizer build; last, the deliverables are built for the receiver's
# 32-bit big-endian PowerPC, the tests of their machine-dependent arithmetic
# run there under qemu, and the deliverables are checked for what the
# receivers of their era lack.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh --target

# The box code (epg/, swapper/, cmd/ and the host/ headers they include) in
# C++98, with gcc and clang: before the long builds, so that it fails fast.
echo "=== C++98"
scripts/check-cxx98.sh

jobs=$(nproc)
run() {
  local dir=$1; shift
  echo "=== $dir (at ${SECONDS} s)"
  local gen=(); [ -f "$dir/CMakeCache.txt" ] || gen=(-G Ninja)
  cmake -S . -B "$dir" "${gen[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$dir" -j"$jobs"
  ctest --test-dir "$dir" --output-on-failure -j"$jobs" --timeout 300
}

run build
# The sanitizer builds are optimised at -O1 (AddressSanitizer's manual advises it
# for whole stack traces; it compiles in about half the time of -O2) and keep
# line tables only (-g1): their reports name files and lines.
sanitizer_flags=(-DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG")
run build-asan -DVELM_SANITIZE=address -DVELM_BENCH=OFF "${sanitizer_flags[@]}"
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" run build-tsan -DVELM_SANITIZE=thread -DVELM_BENCH=OFF "${sanitizer_flags[@]}"
run build-powerpc -DCMAKE_TOOLCHAIN_FILE=cmake/powerpc-linux-gnu.cmake
# The deliverables hold no floating-point instruction (the receivers' processors
# have no FPU) and no name of the C++11 library ABI (their hosts use the old
# std::string).
scripts/check-box-abi.sh build-powerpc
# What a box gets: each deliverable's stripped size, each plug-in's exports, and
# the versioned imports a receiver of the era may lack, each accounted for in
# scripts/box-imports.table.
scripts/box-sizes.sh build-powerpc
# What a box and a publisher get, installed and packaged: the build machine's
# build installed into a receiver root and run there in Chinese against a local
# feed; the box package (.ipk) of the PowerPC build unpacked and checked; both
# builds' box packages upgraded and removed with dpkg over an owner's
# configuration and cache; the publishers' package installed and run.
echo "=== install and packages (at ${SECONDS} s)"
scripts/install-test.sh build build-powerpc
# The fuzz targets, built with clang and libFuzzer: every seed, then a bounded run of each.
echo "=== build-fuzz (at ${SECONDS} s)"
cmake -S . -B build-fuzz -G Ninja -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DVELM_FUZZ=ON -DBUILD_TESTING=OFF -DVELM_BENCH=OFF >/dev/null
cmake --build build-fuzz -j"$jobs" --target fuzzers
# Ten seconds a target: the seeds, each bug the targets found before and the
# properties they check run every time; longer runs are for fuzz/run.sh by hand.
fuzz/run.sh build-fuzz 10
echo "all tests passed in ${SECONDS} s"
