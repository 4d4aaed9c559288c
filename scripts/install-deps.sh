#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need, when any
# of them is missing. With --target, also the cross compilers and the emulator
# for the receiver's processor (the tests build for it).
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config binutils
  libexpat1-dev nettle-dev libbz2-dev zlib1g-dev liblzma-dev
  libdvbpsi-dev                         # velmfeed channels: the service description tables of a capture
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libsodium-dev                         # the tests: Ed25519 signatures to check the box's verifier against
  signify-openbsd                       # the tests: the stock signify reads velmfeed's keys and signatures
  wget bzip2 gzip python3 gettext locales
  xmltv-util                            # tv_validate_file checks the XMLTV test fixtures
  time                                  # bench/feed_week.sh: CPU time and max RSS
  bindfs                                # a cache folder whose files show another owner (FUSE)
  busybox                               # the download commands' size bound under busybox ash
  nginx                                 # an origin and a caching edge serving a feed (examples/nginx-feed.conf)
  tzdata                                # velmfeed check --time-zone: the zones the tests name
  help2man                              # velmfeed's man page, from its --help
  dpkg-dev file                         # the packages: dpkg-shlibdeps (and file) for the publishers' Depends
  mount                                 # the install tests: a receiver image read-only but for /var
  clang-14 libclang-rt-14-dev llvm-14   # the fuzz targets: clang, libFuzzer, llvm-symbolizer
)
if [ "${1:-}" = "--target" ]; then
  packages+=(g++-powerpc-linux-gnu qemu-user)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
