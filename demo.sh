#!/usr/bin/env bash
# The demo receiver: builds everything, publishes the sample guide
# (examples/guide.schedule) as a feed on a local HTTP server, and runs velmhost
# in a private receiver root (build/demo-root) with the sample configuration
# (examples/VelmEPG.xml) pointed at that server.
# On a terminal you drive the receiver yourself (type help; menu opens the setup
# menu); otherwise examples/menu.script does what a person would: switch
# automatic download on in the menu, wait for the guide, switch the language
# swapper on and show the guide again.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh
gen=(); [ -f build/CMakeCache.txt ] || gen=(-G Ninja)
cmake -S . -B build "${gen[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
# velmfeed with its man pages (man build/man/velmfeed.1.gz), for the publishing examples of docs/publishing.md.
cmake --build build -j"$(nproc)" --target velmhost VelmoraEPG qvrepgswapper velmfeed man_page

root=build/demo-root
www=build/demo-www
rm -rf "$root" "$www"
mkdir -p "$root/etc" "$root/var/tuxbox/config/enigma" "$root/var/epgcache" "$www"
build/velmfeed --schedule examples/guide.schedule --out "$www/feed" --hours-per-file 2 \
  --services "$root/var/tuxbox/config/enigma/services" >/dev/null
if [ -d build/locale ]; then
  mkdir -p "$root/var/tuxbox/config/enigma"
  cp -r build/locale "$root/var/tuxbox/config/enigma/locale"
fi

# The feed's server, on a port the system picks.
python3 -u -m http.server 0 --bind 127.0.0.1 --directory "$www" >build/demo-http.log 2>&1 &
server=$!
trap 'kill $server 2>/dev/null' EXIT
port=""
for _ in $(seq 50); do
  port=$(grep -o 'port [0-9]*' build/demo-http.log | head -1 | cut -d' ' -f2 || true)
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || { echo "demo: the HTTP server did not start" >&2; exit 1; }
sed "s/:8080\//:$port\//g" examples/VelmEPG.xml >"$root/etc/VelmEPG.xml"
echo "demo: feed served at http://127.0.0.1:$port/feed/index.xml"

if [ -t 0 ]; then
  echo "demo: type help for the commands; menu opens the setup menu, guide shows the guide"
  build/velmhost --root "$root"
else
  build/velmhost --root "$root" --script examples/menu.script --log build/demo.log
  echo "demo: the receiver's log is in build/demo.log"
fi
