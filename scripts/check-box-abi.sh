#!/usr/bin/env bash
# Checks what the box gets from a build for the receiver's processor against
# two properties of the receivers:
#
# - Their PowerPC 405-class processors have no floating-point unit: no
#   deliverable may hold a floating-point instruction (arithmetic, compares,
#   conversions, moves, loads and stores of floating-point registers, and the
#   floating-point status and control register's). The kernel would have to
#   emulate each one, if it does at all.
# - Their host programs are built with the copy-on-write std::string of the
#   old C++ library ABI: no deliverable may name a symbol of the C++11 ABI
#   (the std::__cxx11 namespace, or the [abi:cxx11] tag of a function that
#   returns a new-ABI string), among the dynamic symbols it imports or exports
#   or in its symbol table.
#
#   scripts/check-box-abi.sh BUILD_DIR     the deliverables of a box build
#   scripts/check-box-abi.sh FILE...       any PowerPC ELF files
#
# Prints each offending function with its instruction, or each offending
# symbol; the exit status is 1 when any is found. The binutils are the cross
# toolchain's (powerpc-linux-gnu-*), or those named by OBJDUMP and NM.
set -euo pipefail

if [ $# -lt 1 ]; then
  echo "usage: $0 BUILD_DIR | FILE..." >&2
  exit 2
fi
objdump=${OBJDUMP:-powerpc-linux-gnu-objdump}
nm=${NM:-powerpc-linux-gnu-nm}

files=()
if [ $# -eq 1 ] && [ -d "$1" ]; then
  for f in plugins/VelmoraEPG.so plugins/qvrepgswapper.so revezed; do files+=("$1/$f"); done
else
  files=("$@")
fi

# Every floating-point mnemonic of the PowerPC architecture (Book I, with the
# later additions), each with its single-precision and record ('.') forms:
# matched against the whole mnemonic, never a part of an operand or a name.
fp_mnemonic='^(f(add|sub|mul|div|madd|msub|nmadd|nmsub|sqrt|re|rsqrte)s?'
fp_mnemonic+='|fsel|fabs|fneg|fnabs|fmr|fcpsgn|frsp|fri[nzpm]|fcmp[uo]|ftdiv|ftsqrt'
fp_mnemonic+='|fctiwu?z?|fctidu?z?|fcfidu?s?'
fp_mnemonic+='|lf[sd]u?x?|lfiw[az]x|lfdpx?|stf[sd]u?x?|stfiwx|stfdpx?'
fp_mnemonic+='|mffsl?|mtfsfi?|mtfsb[01]|mcrfs)\.?$'

status=0
for file in "${files[@]}"; do
  name=$(basename "$file")
  if [ ! -f "$file" ]; then
    echo "$0: $file is missing" >&2
    exit 1
  fi

  # objdump -d: "ADDR <function>:" starts a function, "ADDR:<tab>MNEMONIC OPERANDS"
  # is an instruction.
  fp=$("$objdump" -d -C --no-show-raw-insn "$file" | awk -v re="$fp_mnemonic" '
    /^[0-9a-f]+ <.*>:$/ { fn = substr($0, index($0, "<") + 1); sub(/>:$/, "", fn); next }
    /^ +[0-9a-f]+:\t/ {
      split($0, part, "\t"); insn = part[2]; mnemonic = insn; sub(/[ \t].*/, "", mnemonic)
      if (mnemonic ~ re) { n[fn]++; if (!(fn in first)) { first[fn] = insn; order[++count] = fn } }
    }
    END { for (i = 1; i <= count; i++) printf "  %s: %s (%d floating-point instruction%s)\n", order[i], first[order[i]], n[order[i]], n[order[i]] == 1 ? "" : "s" }')
  if [ -n "$fp" ]; then
    echo "$name: floating-point instructions, in these functions (the first of each shown):"
    echo "$fp"
    status=1
  fi

  # New-ABI names: among the dynamic symbols (imports and exports), and in the
  # symbol table where the file still has one.
  # The symbol table repeats the dynamic symbols (and names the linker's call
  # stubs after the imports): each name is shown once, without its version,
  # as an import or export where it is one, else as local.
  cxx11=$( { "$nm" -D "$file" | awk 'NF { print ($(NF-1) == "U" ? "import" : "export"), $NF }'
             { "$nm" "$file" 2>/dev/null || true; } | awk 'NF { print "local", $NF }'; } |
           { grep -E '__cxx11|B5cxx11' || true; } |
           sed -e 's/@.*//' -e 's/^\(local\) .*\.plt_pic32\./\1 /' |
           awk '!seen[$2]++')
  if [ -n "$cxx11" ]; then
    echo "$name: symbols of the C++11 library ABI (std::__cxx11, [abi:cxx11]):"
    while read -r where sym; do
      printf '  %-6s %s\n' "$where" "$(c++filt "$sym")"
    done <<<"$cxx11"
    status=1
  fi

  [ -n "$fp$cxx11" ] || echo "$name: no floating-point instruction, no C++11-ABI symbol"
done
exit $status
