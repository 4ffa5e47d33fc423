#!/bin/sh
# The program is built hardened as Debian builds its packages: every source
# of the program compiled with the hardening flags, and the binary a PIE with
# read-only relocations bound at start, a stack protector, fortified calls
# and (on x86-64) control-flow protection. A debug or sanitizer build is for
# testing only and is not held to this.
set -eu
build=$(cd "$1" && pwd)

fail() {
  echo "$*" >&2
  exit 1
}

if grep -Eq '^(CMAKE_BUILD_TYPE:STRING=Debug|VELSHORN_SANITIZE:BOOL=ON|VELSHORN_FUZZ:BOOL=ON)$' \
  "$build/CMakeCache.txt"; then
  echo "not a shipped build: not checked"
  exit 0
fi
elf=$build/velshorn
processor=$(readelf -hW "$elf" | sed -n 's/^ *Machine: *//p')
case $processor in
  *X86-64*) control_flow=-fcf-protection ;;
  AArch64) control_flow=-mbranch-protection=standard ;;
  *) control_flow= ;;
esac

# Each compile command of the program's own sources (not the tests').
commands=$build/compile_commands.json
[ -f "$commands" ] || fail "no $commands"
grep -E '"command": ".*/src/[a-z_/]+\.cc"' "$commands" | grep -v '_test\.cc"' >"$build/hardening.commands" || true
count=$(wc -l <"$build/hardening.commands")
[ "$count" -gt 10 ] || fail "only $count compile commands of the program found"
for flag in -fstack-protector-strong -fstack-clash-protection -D_FORTIFY_SOURCE=3 -Wformat \
  -Werror=format-security $control_flow; do
  lacking=$(grep -v -c -- " $flag " "$build/hardening.commands" || true)
  [ "$lacking" -eq 0 ] || fail "$lacking of $count program sources are compiled without $flag"
done
# The last fortify level on the line is the one that holds.
if grep -E -- '-D_FORTIFY_SOURCE=3 .*-D_FORTIFY_SOURCE=[012]' "$build/hardening.commands" >/dev/null; then
  fail "a lower fortify level follows level 3"
fi

readelf -hW "$elf" | grep -Eq 'Type: +DYN' || fail "not a position-independent executable"
readelf -lW "$elf" | grep -q GNU_RELRO || fail "no read-only relocations"
readelf -dW "$elf" | grep -Eq 'BIND_NOW|FLAGS_1.* NOW' || fail "not bound at start"
readelf --dyn-syms -W "$elf" | grep -q '__stack_chk_fail' || fail "no stack protector"
readelf --dyn-syms -W "$elf" | grep -q '__[a-z_]*_chk' || fail "no fortified calls"
if [ "$control_flow" = -fcf-protection ]; then
  # Indirect branch targets: every function of the program begins with one.
  objdump -d --no-show-raw-insn --disassemble=main "$elf" | grep -A1 '<main>:' | grep -q endbr64 ||
    fail "main does not begin with endbr64"
fi
rm -f "$build/hardening.commands"
echo "hardened: $count program sources, $(basename "$elf")"
