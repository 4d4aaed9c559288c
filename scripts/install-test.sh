#!/usr/bin/env bash
# What a box and a publisher get, installed and packaged, checked with real
# files, real packages and the emulated receiver:
#
# 1. The build machine's build installed (component "box", DESTDIR) into a
#    fresh receiver root: the files and where they go (the plug-ins and
#    revezed under /var, as in the box package), nothing more (the full
#    installation adds the publisher's files only); velmhost runs the installed
#    plug-ins and catalogues alone, shows the setup menu in Chinese, downloads
#    the sample feed from a local HTTP server into the guide and the cache
#    folder; installing again keeps the owner's /etc/VelmEPG.xml.
# 2. The box package of the box build (.ipk), unpacked with ar and tar and read
#    with dpkg-deb: its container, control fields, conffiles and files; every
#    ELF in it a stripped 32-bit big-endian PowerPC object, the build's own
#    file stripped, passing scripts/check-box-abi.sh; no path of the build
#    machine's source or build folders anywhere in it.
# 3. The box package and the build machine's one installed with dpkg into two
#    receiver images: one whose package database holds busybox alone, which
#    the package installs on with no dependency forced; one whose root file
#    system is read-only but for /var, with /etc a link to var/etc, as
#    receivers ship (a read-only bind mount in a private user and mount
#    namespace), where every file the package lists lands, under /var and
#    /etc alone; velmhost runs the plug-ins installed there from the root's
#    /var/tuxbox/plugins.
# 4. Upgrade and removal with dpkg, for the box package and for the build
#    machine's one (which velmhost can run): version N over a receiver root,
#    then the owner's edited configuration, the cache folder's stored files and
#    cached index and the receiver's configuration keys, then version N+1 from
#    the same build: all of them kept, byte for byte (and, with the build
#    machine's package, loaded: the guide comes back from the cache with no
#    server); then the removal takes exactly the package's files and leaves
#    the rest. The publishers' package installs and its velmfeed runs.
#
#   scripts/install-test.sh BUILD BOX_BUILD
#
# BUILD is the build machine's build (with velmhost and velmfeed), BOX_BUILD
# the box build (cmake/powerpc-linux-gnu.cmake); both built. The packages are
# made with cpack into a scratch folder in BUILD, which stays there when a
# check fails. Needs dpkg-dev, binutils for PowerPC, python3, unshare and mount
# (util-linux) and user namespaces; runs as root (dpkg --root installs as root;
# the read-only image is installed as root of a user namespace).
set -euo pipefail

if [ $# -ne 2 ]; then
  echo "usage: $0 BUILD BOX_BUILD" >&2
  exit 2
fi
src=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
box_build=$(cd "$2" && pwd)
work="$build/install-test"
rm -rf "$work"
mkdir -p "$work"

failures=0
fail() {
  echo "install-test: FAIL: $*" >&2
  failures=$((failures + 1))
}
pass() { echo "install-test: ok: $*"; }
# check WHAT COMMAND...: passes when COMMAND succeeds
check() {
  local what=$1
  shift
  if "$@"; then pass "$what"; else fail "$what"; fi
}
# expect WHAT EXPECTED ACTUAL
expect() {
  if [ "$2" = "$3" ]; then
    pass "$1"
  else
    fail "$1: expected [$2], found [$3]"
  fi
}
# expect_same_list WHAT EXPECTED_FILE ACTUAL_FILE
expect_same_list() {
  if diff -u "$2" "$3" >"$work/diff.txt"; then
    pass "$1"
  else
    fail "$1 (- expected, + found):"
    sed 's/^/    /' "$work/diff.txt" >&2
  fi
}

server=""
cleanup() {
  [ -z "$server" ] || kill "$server" 2>/dev/null || true
}
trap cleanup EXIT

# A tree as a sorted list: files by path, links as "path -> target", empty
# folders as "path/". The package database of a dpkg root is left out.
list_tree() {
  (cd "$1" && find . -mindepth 1 -path ./var/lib/dpkg -prune -o \
     \( -type f -printf '%P\n' \) -o \( -type l -printf '%P -> %l\n' \) -o \( -type d -empty -printf '%P/\n' \) |
     LC_ALL=C sort)
}

version=$(sed -n 's/^project([A-Za-z]* VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")
next_version="${version%.*}.$((${version##*.} + 1))"
# The box's layout under /var (cmake/install.cmake), not the image builders' one.
for b in "$build" "$box_build"; do
  if grep -Eiq '^VELM_IMAGE_LAYOUT:BOOL=(ON|TRUE|YES|Y|1)$' "$b/CMakeCache.txt"; then
    echo "install-test: $b is configured with VELM_IMAGE_LAYOUT=ON; these checks are for the default layout" >&2
    exit 2
  fi
done
plugin_dir=var/tuxbox/plugins
bin_dir=var/bin
cache_folder=var/epgcache
locale_dir=var/tuxbox/config/enigma/locale

# What the box component installs, with the prefix "/": a catalogue for each
# translation in po/.
box_files() {
  {
    printf '%s\n' "$bin_dir/revezed" etc/VelmEPG.xml "$cache_folder/" \
      "$plugin_dir/VelmoraEPG.so" "$plugin_dir/VelmoraEPG.so.0 -> VelmoraEPG.so" \
      "$plugin_dir/qvrepgswapper.so" "$plugin_dir/qvrepgswapper.so.0 -> qvrepgswapper.so"
    for po in "$src"/po/*/*.po; do
      domain=$(basename "$(dirname "$po")")
      echo "$locale_dir/$(basename "$po" .po)/LC_MESSAGES/$domain.mo"
    done
  } | LC_ALL=C sort
}
publisher_files() {
  printf '%s\n' bin/velmfeed lib/velmfeed/plugins/VelmoraEPG.so \
    "lib/velmfeed/plugins/VelmoraEPG.so.0 -> VelmoraEPG.so" share/man/man1/velmfeed.1.gz \
    share/man/man1/velmfeed-check.1.gz share/man/man1/velmfeed-channels.1.gz | LC_ALL=C sort
}

# velmhost on a receiver root with the plug-ins of PLUGINS, in Chinese.
# velmhost_run ROOT PLUGINS NAME SCRIPT-LINES...: output in $work/NAME.out
velmhost_run() {
  local root=$1 plugins=$2 name=$3
  shift 3
  printf '%s\n' "$@" >"$work/$name.script"
  env -u LANG -u LC_ALL -u LC_MESSAGES -u LOCPATH LC_ALL=C.UTF-8 LANGUAGE=zh_CN \
    timeout 180 "$build/velmhost" --root "$root" --plugins "$plugins" --time-scale 10 \
    --script "$work/$name.script" --log "$work/$name.log" >"$work/$name.out" 2>&1 ||
    fail "$name: velmhost ended with status $? (output: $work/$name.out)"
}
# expect_output NAME TEXT WHAT: the output of velmhost_run NAME holds TEXT
expect_output() {
  if grep -qF -- "$2" "$work/$1.out"; then
    pass "$3"
  else
    fail "$3: no \"$2\" in $work/$1.out"
  fi
}

echo "=== 1. the build machine's build installed into a receiver root"
root1="$work/root"
DESTDIR="$root1" cmake --install "$build" --component box --prefix / >"$work/install.log"
box_files >"$work/box-files.expected"
list_tree "$root1" >"$work/install.found"
expect_same_list "component box installs the box's files at the box's paths" \
  "$work/box-files.expected" "$work/install.found"
check "/etc/VelmEPG.xml is the sample configuration" cmp -s "$src/examples/VelmEPG.xml" "$root1/etc/VelmEPG.xml"

DESTDIR="$work/everything" cmake --install "$build" --prefix / >"$work/install-all.log"
{ box_files; publisher_files; } | LC_ALL=C sort >"$work/all-files.expected"
list_tree "$work/everything" >"$work/install-all.found"
expect_same_list "the whole installation is the box's and the publisher's files, nothing else" \
  "$work/all-files.expected" "$work/install-all.found"

# The sample feed, on a local server; the owner points the installed sample
# configuration at it.
www="$work/www"
mkdir -p "$www" "$root1/tmp"
"$build/velmfeed" --schedule "$src/examples/guide.schedule" --out "$www/feed" --hours-per-file 2 \
  --services "$root1/var/tuxbox/config/enigma/services" >"$work/velmfeed.out" 2>&1
python3 -u -m http.server 0 --bind 127.0.0.1 --directory "$www" >"$work/http.log" 2>&1 &
server=$!
port=""
for _ in $(seq 100); do
  port=$(sed -n 's/.* port \([0-9]*\).*/\1/p' "$work/http.log" | head -1)
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || { echo "install-test: the HTTP server did not start" >&2; exit 1; }
sed -i "s/:8080\//:$port\//g" "$root1/etc/VelmEPG.xml"
echo "<!-- the owner's edit -->" >>"$root1/etc/VelmEPG.xml"
cp "$root1/etc/VelmEPG.xml" "$work/owner-config.xml"

# The sample guide has 12 events; 7 is the EPG plug-in's entry, 8 the swapper's.
velmhost_run "$root1" "$root1/$plugin_dir" installed \
  menu show "select 7" "select 1" back back "wait-guide 12 90" guide quit
expect_output installed "  7      Velmora 节目指南" "the setup menu shows the EPG plug-in's entry in Chinese (installed catalogue velmepg)"
expect_output installed "交换 QVR 节目指南的英文和简体中文" "the setup menu shows the swapper's entry in Chinese (installed catalogue qvrepgswapper)"
expect_output installed "found: 12 events" "the installed plug-in downloads the sample feed into the guide"
check "the cache folder holds the cached index" \
  compgen -G "$root1/$cache_folder/velmepgfileinfo.*.xml"
check "the cache folder holds stored data files" compgen -G "$root1/$cache_folder/*.velmepg*"

DESTDIR="$root1" cmake --install "$build" --component box --prefix / >"$work/reinstall.log"
check "installing again keeps the owner's /etc/VelmEPG.xml" cmp -s "$work/owner-config.xml" "$root1/etc/VelmEPG.xml"

echo "=== packages"
# package BUILD COMPONENT VERSION: prints the package's path
package() {
  local out
  out="$work/packages/$2-$3-$(basename "$1")"
  cpack --config "$1/CPackConfig.cmake" -D CPACK_COMPONENTS_ALL="$2" -R "$3" -B "$out" >"$out.log" 2>&1 ||
    { cat "$out.log" >&2; echo "install-test: cpack failed" >&2; exit 1; }
  find "$out" -maxdepth 1 \( -name '*.ipk' -o -name '*.deb' \)
}
mkdir -p "$work/packages"
box_ipk=$(package "$box_build" box "$version")
box_ipk_next=$(package "$box_build" box "$next_version")
host_ipk=$(package "$build" box "$version")
host_ipk_next=$(package "$build" box "$next_version")
publisher_deb=$(package "$build" publisher "$version")
ls -l "$box_ipk" "$box_ipk_next" "$host_ipk" "$host_ipk_next" "$publisher_deb"

echo "=== 2. the box package: $(basename "$box_ipk")"
dpkg-deb -c "$box_ipk" | { grep -v '/$' || true; } | sed 's/^/    /'
expect "the package's name" "velmora-epg_${version}_powerpc.ipk" "$(basename "$box_ipk")"
unpacked="$work/box-ipk"
mkdir -p "$unpacked/data" "$unpacked/control"
(cd "$unpacked" && ar x "$box_ipk")
expect "the outer ar archive's members" "debian-binary control.tar.gz data.tar.gz" "$(ar t "$box_ipk" | xargs)"
expect "debian-binary" "2.0" "$(cat "$unpacked/debian-binary")"
check "control.tar.gz and data.tar.gz are gzip members" gzip -t "$unpacked/control.tar.gz" "$unpacked/data.tar.gz"
tar -xzf "$unpacked/control.tar.gz" -C "$unpacked/control"
tar -xzf "$unpacked/data.tar.gz" -C "$unpacked/data"

expect "control files" "conffiles control md5sums" "$(find "$unpacked/control" -mindepth 1 -printf '%P\n' | LC_ALL=C sort | xargs)"
expect "conffiles" "/etc/VelmEPG.xml" "$(cat "$unpacked/control/conffiles")"
check "dpkg-deb -I reads the same control file" cmp -s "$unpacked/control/control" <(dpkg-deb -I "$box_ipk" control)
field() { dpkg-deb -f "$1" "$2"; }
expect "Package" "velmora-epg" "$(field "$box_ipk" Package)"
expect "Version (the project's)" "$version" "$(field "$box_ipk" Version)"
expect "Architecture" "powerpc" "$(field "$box_ipk" Architecture)"
expect "Depends (what an image with busybox alone has)" "busybox" "$(field "$box_ipk" Depends)"
expect "Recommends (GNU wget, whose -T every build has)" "wget" "$(field "$box_ipk" Recommends)"
expect "Maintainer" "Velmora EPG developers <epg@velmora.example>" "$(field "$box_ipk" Maintainer)"
expect "Description's summary" "Programme-guide plug-ins for Velmora receivers" \
  "$(field "$box_ipk" Description | head -1)"
check "Description has a text beside its summary" test "$(field "$box_ipk" Description | wc -l)" -gt 2
check "md5sums match the files" md5sum --quiet -c <(sed "s,  ,  $unpacked/data/," "$unpacked/control/md5sums")

box_files >"$work/box-ipk-files.expected"
list_tree "$unpacked/data" >"$work/box-ipk-files.found"
expect_same_list "the box package's files (ar and tar)" "$work/box-ipk-files.expected" "$work/box-ipk-files.found"
dpkg-deb -c "$box_ipk" | awk '{ $1 = $2 = $3 = $4 = $5 = ""; sub(/^ *\.\//, ""); print }' |
  { grep -v '/$' || true; } | LC_ALL=C sort >"$work/box-ipk-dpkg.found"
grep -v '/$' "$work/box-ipk-files.expected" >"$work/box-ipk-dpkg.expected"
expect_same_list "the box package's files (dpkg-deb -c)" "$work/box-ipk-dpkg.expected" "$work/box-ipk-dpkg.found"
check "the package's /etc/VelmEPG.xml is the sample" cmp -s "$src/examples/VelmEPG.xml" "$unpacked/data/etc/VelmEPG.xml"

elves=()
while IFS= read -r f; do
  [ "$(head -c 4 "$f" | od -An -tx1 | tr -d ' ')" = 7f454c46 ] && elves+=("$f")
done < <(find "$unpacked/data" -type f | LC_ALL=C sort)
expect "ELF files" "$bin_dir/revezed $plugin_dir/VelmoraEPG.so $plugin_dir/qvrepgswapper.so" \
  "$(printf '%s\n' "${elves[@]#"$unpacked"/data/}" | xargs)"
for f in "${elves[@]}"; do
  name=${f#"$unpacked"/data/}
  header=$(readelf -h "$f")
  class=$(awk -F: '/Class:/ { gsub(/^ +/, "", $2); print $2 }' <<<"$header")
  data=$(awk -F: '/Data:/ { gsub(/^ +/, "", $2); print $2 }' <<<"$header")
  machine=$(awk -F: '/Machine:/ { gsub(/^ +/, "", $2); print $2 }' <<<"$header")
  expect "$name: ELF32 big-endian PowerPC" "ELF32/2's complement, big endian/PowerPC" "$class/$data/$machine"
  if readelf -S "$f" | grep -qE '\.symtab|\.debug_'; then
    fail "$name is not stripped"
  else
    pass "$name is stripped"
  fi
  # The build's own file, stripped as a box gets it (scripts/box-sizes.sh).
  case $name in */*.so) built="$box_build/plugins/$(basename "$name")" ;; *) built="$box_build/$(basename "$name")" ;; esac
  powerpc-linux-gnu-strip --strip-all -o "$work/stripped" "$built"
  check "$name is the box build's $built, stripped" cmp -s "$work/stripped" "$f"
done
if "$src/scripts/check-box-abi.sh" "${elves[@]}" >"$work/abi.out" 2>&1; then
  pass "no floating-point instruction, no C++11-ABI symbol (scripts/check-box-abi.sh)"
else
  fail "scripts/check-box-abi.sh on the package's files:"
  sed 's/^/    /' "$work/abi.out" >&2
fi
leaks=$(grep -raslF -e "$src" -e "$build" -e "$box_build" "$unpacked/data" "$unpacked/control" || true)
expect "files naming the source or build folders" "" "$leaks"

echo "=== 3. the box packages installed on receiver images"
# A receiver's image for dpkg --root: the flash image's folders (its own plug-in
# folder among them) with busybox, /etc a link to var/etc, and a package
# database that holds busybox alone, of the architecture ARCH, which that
# database takes as one of its own.
# image_root ROOT ARCH
image_root() {
  local root=$1 arch=$2
  mkdir -p "$root"/{bin,sbin,lib/tuxbox/plugins,usr/bin,var/etc,var/lib/dpkg/info,var/lib/dpkg/updates}
  : >"$root/bin/busybox"
  ln -s busybox "$root/bin/sh"
  ln -s var/etc "$root/etc"
  printf '%s\n' "Package: busybox" "Status: install ok installed" "Priority: required" "Section: base" \
    "Maintainer: the image's builders <image@velmora.example>" "Architecture: $arch" "Version: 1.1.3" \
    "Description: the shell and tools of the image" "" >"$root/var/lib/dpkg/status"
  printf '%s\n' /. /bin /bin/busybox /bin/sh >"$root/var/lib/dpkg/info/busybox.list"
  [ "$arch" = "$(dpkg --print-architecture)" ] || dpkg --root="$root" --add-architecture "$arch"
}
# What of PACKAGE is not in ROOT as the package has it: each folder, link (and
# its target) and file (and its MD5 sum) it lists, and each path dpkg recorded
# for it. Prints nothing when everything is there.
not_in_place() {
  local root=$1 package=$2 type path target
  dpkg-deb -c "$package" | awk '{ p = $6; sub(/^\.\//, "", p); print substr($1, 1, 1), p, $8 }' |
    while read -r type path target; do
      case $type in
        d) [ -d "$root/$path" ] || echo "$path" ;;
        l) [ "$(readlink "$root/$path")" = "$target" ] || echo "$path -> $target" ;;
        *) [ -f "$root/$path" ] || echo "$path" ;;
      esac
    done
  (cd "$root" && md5sum --quiet -c <(dpkg-deb -I "$package" md5sums) 2>/dev/null) | sed 's/^/changed: /' || true
  dpkg-query --admindir="$root/var/lib/dpkg" -L velmora-epg 2>/dev/null | while read -r path; do
    [ -e "$root$path" ] || [ -L "$root$path" ] || echo "recorded: $path"
  done
}
installed_status() {
  dpkg-query --admindir="$1/var/lib/dpkg" -W -f='${Status}' velmora-epg 2>&1 || true
}

# a. An image whose packages are busybox alone: the package installs with no
#    dependency forced (nor the architecture: the image's database has it).
on_busybox_image() {
  local name=$1 package=$2 root="$work/image-busybox-$1"
  image_root "$root" "$(field "$package" Architecture)"
  if dpkg --root="$root" --log="$work/dpkg.log" -i "$package" >"$work/image-busybox-$name.out" 2>&1; then
    pass "$name: dpkg installs the package on an image with busybox alone, no dependency forced"
  else
    fail "$name: dpkg cannot install the package on an image with busybox alone:"
    sed 's/^/    /' "$work/image-busybox-$name.out" >&2
  fi
  expect "$name: installed on the busybox image" "install ok installed" "$(installed_status "$root")"
  expect "$name: what the package lists and dpkg records, missing from the busybox image" "" \
    "$(not_in_place "$root" "$package" | xargs)"
}
# b. An image read-only but for /var, as receivers ship: in a private user and
#    mount namespace the root is mounted over itself read-only, with every
#    folder in it but var, which is mounted back writable below it; /etc is the
#    link to var/etc. The package writes under /var and /etc alone, or dpkg
#    fails on the read-only folders.
on_read_only_image() {
  local name=$1 package=$2 root="$work/image-read-only-$1" status=0
  image_root "$root" "$(field "$package" Architecture)"
  expect "$name: the package's paths outside /var and /etc" "" \
    "$(dpkg-deb -c "$package" | awk '{ print $6 }' | { grep -Ev '^\./((etc|var)/.*)?$' || true; } | xargs)"
  unshare -rm bash -c '
    root=$1 package=$2 log=$3
    { mount --bind "$root" "$root" && mount --bind "$root/var" "$root/var" &&
        mount -o remount,bind,ro "$root"; } || exit 100
    for folder in "$root" "$root/bin" "$root/lib/tuxbox/plugins"; do
      if touch "$folder/.written" 2>/dev/null; then echo "$folder is writable"; exit 101; fi
    done
    exec dpkg --root="$root" --log="$log" -i "$package"' \
    _ "$root" "$package" "$work/dpkg.log" >"$work/image-read-only-$name.out" 2>&1 || status=$?
  case $status in
    0) pass "$name: dpkg installs the package on an image read-only but for /var" ;;
    100) cat "$work/image-read-only-$name.out" >&2
         echo "install-test: cannot mount a read-only image (unshare -rm, mount --bind)" >&2
         exit 1 ;;
    101) fail "$name: the image is not read-only: $(cat "$work/image-read-only-$name.out")" ;;
    *) fail "$name: dpkg cannot install the package on an image read-only but for /var (status $status):"
       sed 's/^/    /' "$work/image-read-only-$name.out" >&2 ;;
  esac
  expect "$name: installed on the read-only image" "install ok installed" "$(installed_status "$root")"
  expect "$name: what the package lists and dpkg records, missing from the read-only image" "" \
    "$(not_in_place "$root" "$package" | xargs)"
}
on_busybox_image powerpc "$box_ipk"
on_busybox_image host "$host_ipk"
on_read_only_image powerpc "$box_ipk"
on_read_only_image host "$host_ipk"
# The owner points the configuration at the local feed through the image's
# /etc link; velmhost runs the installed plug-ins from the image's
# /var/tuxbox/plugins, with the installed catalogues and configuration (outside
# the namespace, where it may add the folders it mounts in the image's root).
image="$work/image-read-only-host"
sed -i "s/:8080\//:$port\//g" "$image/etc/VelmEPG.xml" || fail "the image has no /etc/VelmEPG.xml"
velmhost_run "$image" "$image/$plugin_dir" image menu show log quit
expect_output image "  7      Velmora 节目指南" \
  "the plug-ins installed in the image's /var/tuxbox/plugins show their entries in Chinese"
expect_output image "epg info url: http://127.0.0.1:$port/feed/index.xml" \
  "the plug-in reads the owner's /etc/VelmEPG.xml through the image's /etc link"

echo "=== 4. upgrade and removal"
# dpkg on a receiver root: its database in ROOT/var/lib/dpkg, its log in the
# scratch folder; what it says goes to $work/dpkg.out (the missing busybox of
# a root without it, the foreign architecture).
dpkg_in() {
  local root=$1
  shift
  echo "--- dpkg --root=$root $*" >>"$work/dpkg.out"
  dpkg --root="$root" --log="$work/dpkg.log" --force-architecture --force-depends "$@" >>"$work/dpkg.out" 2>&1 ||
    { tail -20 "$work/dpkg.out" >&2; echo "install-test: dpkg failed" >&2; exit 1; }
}
# The MD5 sums of what the owner and the receiver keep in ROOT: the
# configuration, the receiver's configuration store and service list, and
# everything in the cache folder.
owner_snapshot() {
  local root=$1
  (cd "$root" && { printf '%s\n' etc/VelmEPG.xml var/tuxbox/config/enigma/config var/tuxbox/config/enigma/services
                  find "$cache_folder" -type f | LC_ALL=C sort; } | xargs -d '\n' md5sum) >"$2"
}
# upgrade_and_remove NAME OLD NEW RUN: RUN=run checks in velmhost that the
# upgraded plug-ins load the owner's configuration, keys and cache.
upgrade_and_remove() {
  local name=$1 old=$2 new=$3 run=$4
  local root="$work/dpkg-$name"
  mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
  : >"$root/var/lib/dpkg/status"
  dpkg_in "$root" -i "$old"
  expect "$name: version $version installed" "install ok installed $version" \
    "$(dpkg-query --admindir="$root/var/lib/dpkg" -W -f='${Status} ${Version}' velmora-epg)"

  # What the receiver made and its owner changed (from the run in step 1).
  cp "$work/owner-config.xml" "$root/etc/VelmEPG.xml"
  cp -a "$root1/$cache_folder/." "$root/$cache_folder/"
  cp -a "$root1/var/tuxbox/config/enigma/config" "$root1/var/tuxbox/config/enigma/services" \
    "$root/var/tuxbox/config/enigma/"
  grep -q '^i:/velmora/epg/enableAutoDownload=1$' "$root/var/tuxbox/config/enigma/config" ||
    fail "$name: the receiver's configuration has no /velmora/epg/enableAutoDownload=1"
  owner_snapshot "$root" "$work/owner-$name.md5"

  dpkg_in "$root" --force-confold -i "$new"
  expect "$name: upgraded to $next_version" "install ok installed $next_version" \
    "$(dpkg-query --admindir="$root/var/lib/dpkg" -W -f='${Status} ${Version}' velmora-epg)"
  if (cd "$root" && md5sum --quiet -c "$work/owner-$name.md5") >"$work/kept-$name.out" 2>&1; then
    pass "$name: the upgrade keeps the owner's configuration, the receiver's keys and the cache folder" \
      "($(wc -l <"$work/owner-$name.md5") files)"
  else
    fail "$name: the upgrade changed the owner's files:"
    sed 's/^/    /' "$work/kept-$name.out" >&2
  fi
  expect "$name: files dpkg left beside the owner's" "" \
    "$(cd "$root" && find . -name '*.dpkg-*' -printf '%P ')"
  dpkg-deb -c "$new" | awk '{ $1 = $2 = $3 = $4 = $5 = ""; sub(/^ *\.\//, ""); print }' |
    { grep -v '/$' || true; } | sed 's/ -> .*//' >"$work/package-$name.files"
  missing=""
  while IFS= read -r f; do
    [ -e "$root/$f" ] || [ -L "$root/$f" ] || missing+="$f "
  done <"$work/package-$name.files"
  expect "$name: the new version's files installed" "" "$missing"

  if [ "$run" = run ]; then
    # No server now: what the guide gets comes from the cache folder.
    kill "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
    server=""
    mkdir -p "$root/tmp"
    velmhost_run "$root" "$root/$plugin_dir" "upgraded-$name" \
      "wait-guide 12 90" "config get /velmora/epg/enableAutoDownload" quit
    expect_output "upgraded-$name" "found: 12 events" \
      "$name: after the upgrade the plug-in loads the whole guide from the owner's cache folder"
    expect_output "upgraded-$name" "/velmora/epg/enableAutoDownload = 1" \
      "$name: after the upgrade the receiver's keys hold"
  fi

  # The removal takes exactly the package's files, the conffile aside.
  owner_snapshot "$root" "$work/owner-$name.md5"
  list_tree "$root" >"$work/before-remove-$name"
  grep -vxF -f <(sed 's,^/,,' "$unpacked/control/conffiles") "$work/package-$name.files" >"$work/removed-$name.expected"
  dpkg-deb -c "$new" | awk '$1 ~ /^l/ { $1 = $2 = $3 = $4 = $5 = ""; sub(/^ *\.\//, ""); print }' >"$work/links-$name"
  { grep -vxF -f "$work/removed-$name.expected" "$work/before-remove-$name" |
      grep -vxF -f "$work/links-$name" || true; } >"$work/after-remove-$name.expected"
  dpkg_in "$root" --remove velmora-epg
  list_tree "$root" >"$work/after-remove-$name.found"
  expect_same_list "$name: the removal takes the plug-ins, revezed and the catalogues, and leaves the rest" \
    "$work/after-remove-$name.expected" "$work/after-remove-$name.found"
  check "$name: the removal keeps the owner's configuration, the receiver's keys and the cache folder" \
    md5sum --quiet -c <(sed "s,  ,  $root/," "$work/owner-$name.md5")
  expect "$name: after the removal dpkg keeps only the configuration" "deinstall ok config-files" \
    "$(dpkg-query --admindir="$root/var/lib/dpkg" -W -f='${Status}' velmora-epg)"
}
upgrade_and_remove powerpc "$box_ipk" "$box_ipk_next" files
upgrade_and_remove host "$host_ipk" "$host_ipk_next" run

echo "=== the publishers' package: $(basename "$publisher_deb")"
expect "Package" "velmfeed" "$(field "$publisher_deb" Package)"
expect "Version" "$version" "$(field "$publisher_deb" Version)"
depends=$(field "$publisher_deb" Depends)
case "$depends" in
  *libc6*libexpat1*) pass "Depends from the shared-library scan: $depends" ;;
  *) fail "Depends lacks what the shared-library scan gives: $depends" ;;
esac
root_pub="$work/dpkg-publisher"
mkdir -p "$root_pub/var/lib/dpkg/info" "$root_pub/var/lib/dpkg/updates"
: >"$root_pub/var/lib/dpkg/status"
dpkg_in "$root_pub" -i "$publisher_deb"
publisher_files | sed 's,^,usr/,' >"$work/publisher-files.expected"
list_tree "$root_pub" >"$work/publisher-files.found"
expect_same_list "the publishers' package's files" "$work/publisher-files.expected" "$work/publisher-files.found"
expect "the installed velmfeed runs with its own plug-in library" "velmfeed $version" \
  "$("$root_pub/usr/bin/velmfeed" --version 2>&1)"
zcat "$root_pub/usr/share/man/man1/velmfeed.1.gz" >"$work/velmfeed.1"
check "the man page is velmfeed(1)" grep -q '^\.TH VELMFEED "1"' "$work/velmfeed.1"
check "the man page gives velmfeed --help's usage" grep -qF 'URL|FOLDER|INDEX-FILE \/\fR[\fI\,MIRROR' "$work/velmfeed.1"
# Each page has its synopsis, a paragraph per option, the exit status and
# examples, and reads in man without a warning from the formatter.
for page in velmfeed velmfeed-check velmfeed-channels; do
  zcat "$root_pub/usr/share/man/man1/$page.1.gz" >"$work/$page.1"
  for section in SYNOPSIS OPTIONS "EXIT STATUS" EXAMPLES; do
    check "$page(1) has the section $section" grep -qE "^\.SH \"?$section\"?\$" "$work/$page.1"
  done
  check "$page(1) has a paragraph for --help" grep -qF '\fB\-h\fR, \fB\-\-help\fR' "$work/$page.1"
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$work/$page.1" 2>&1 >/dev/null || true)
  expect "man's warnings on $page(1)" "" "$warnings"
done
leaks=$(grep -raslF -e "$src" -e "$build" "$root_pub/usr" || true)
expect "publisher files naming the source or build folders" "" "$leaks"

if [ $failures -ne 0 ]; then
  echo "install-test: $failures checks failed; the files are in $work" >&2
  exit 1
fi
rm -rf "$work"
echo "install-test: all checks passed"
