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
# run DIR TEST-JOBS [CTEST-OPTION...] -- [CMAKE-OPTION...]: builds DIR and runs its tests.
run() {
  local dir=$1 test_jobs=$2; shift 2
  local ctest_options=()
  while [ "$1" != "--" ]; do ctest_options+=("$1"); shift; done
  shift
  echo "=== $dir (at ${SECONDS} s)"
  local gen=(); [ -f "$dir/CMakeCache.txt" ] || gen=(-G Ninja)
  cmake -S . -B "$dir" "${gen[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$dir" -j"$jobs"
  ctest --test-dir "$dir" --output-on-failure -j"$test_jobs" --timeout 300 "${ctest_options[@]}"
}

# The tests mostly wait (on servers, on the receiver's scaled clock): twice as
# many at once as there are cores, in the normal build.
run build $((2 * jobs)) --
# The sanitizer builds are optimised at -O1 (AddressSanitizer's manual advises it
# for whole stack traces; it compiles in about half the time of -O2) and keep
# line tables only (-g1): their reports name files and lines.
sanitizer_flags=(-DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG")
# Its tests wait as the normal build's do, twice as many at once as cores too.
run build-asan $((2 * jobs)) -- -DVELM_SANITIZE=address -DVELM_BENCH=OFF "${sanitizer_flags[@]}"
# ThreadSanitizer finds nothing in a program of one thread: the tests of the
# publisher's side alone (velmfeed, its check and channels, the XMLTV reader)
# are left to the other builds; every test with the receiver's worker runs.
# velmfeed's threads are those that build data files at once
# (tools/publish/data_file_jobs.cpp), which ParallelPublishTest drives with
# several jobs here; another thread in velmfeed puts its tests back.
single_threaded='^(Velmfeed[A-Za-z]*Test|FeedCheckerTest|FeedReportTest|FeedEventsTest|FeedMirrorsTest|SignedFeedCheckTest|DocumentedExamplesTest|Xmltv(Event|Fields|Fixtures|Reader|Schedule|ScheduleWarnings|Time)Test|ServiceNameMatchTest|SignifyFormatTest|ChannelMapTest|ScheduleFileTest|ListingInputTest|TextChecksTest|GenreWordsTest|CategoryGenresTest)[./]'
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" run build-tsan "$jobs" -E "$single_threaded" -- \
  -DVELM_SANITIZE=thread -DVELM_BENCH=OFF "${sanitizer_flags[@]}"
run build-powerpc "$jobs" -- -DCMAKE_TOOLCHAIN_FILE=cmake/powerpc-linux-gnu.cmake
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
