#!/usr/bin/env bash
# Instructions one Ed25519 verification takes on the receiver's processor: the
# PowerPC build's bench/target/ed25519_verify_count, run under qemu-ppc with one
# instruction a translation block and every block executed logged, once with 1
# verification and once with 3; half the difference is one verification,
# without the program's loading, start and end.
#
#   bench/ppc_verify_instructions.sh build-powerpc
set -euo pipefail
build=${1:?usage: bench/ppc_verify_instructions.sh BUILD-POWERPC}
program=$build/bench/target/ed25519_verify_count
[ -x "$program" ] || { echo "no $program: build the PowerPC build first" >&2; exit 2; }

# Instructions executed by the program verifying N times.
instructions() {
  local counted
  # The log goes to standard error; the program's own line is dropped.
  counted=$(qemu-ppc -L /usr/powerpc-linux-gnu -singlestep -d exec,nochain "$program" "$1" 2>&1 >/dev/null |
    grep -c '^Trace')
  echo "$counted"
}

one=$(instructions 1)
three=$(instructions 3)
per=$(((three - one) / 2))
echo "instructions for 1 verification run: $one, for 3: $three"
echo "one Ed25519 verification: $per PowerPC instructions"
for mhz in 200 400; do
  # At one instruction a cycle: a lower bound on the time.
  echo "  at $mhz MHz, one instruction a cycle: $((per / (mhz * 1000))) ms"
done
