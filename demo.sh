#!/usr/bin/env bash
# Builds the receiver and the plug-ins and runs the demo receiver in a private
# receiver root (build/demo-root), with the sample configuration of examples/.
# On a terminal you drive it yourself (type help); otherwise it runs a script.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh
gen=(); [ -f build/CMakeCache.txt ] || gen=(-G Ninja)
cmake -S . -B build "${gen[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target velmhost VelmoraEPG qvrepgswapper

root=build/demo-root
rm -rf "$root"
mkdir -p "$root/etc"
cp examples/VelmEPG.xml "$root/etc/VelmEPG.xml"

if [ -t 0 ]; then
  exec build/velmhost --root "$root"
else
  exec build/velmhost --root "$root" --script examples/demo.script
fi
