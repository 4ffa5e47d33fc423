#!/bin/sh
# `make install` into a scratch prefix: a stripped program that needs no
# shared library but the C library and strips the example, its manual page
# rendering without warnings, the documents, the example and the bash
# completion where bash-completion looks for it.
set -eu
build=$(cd "$1" && pwd)
source=$(cd "$2" && pwd)
work=$(mktemp -d /tmp/velshorn-install-XXXXXX)
trap 'rm -rf "$work"' EXIT

fail() {
  echo "$*" >&2
  exit 1
}

make -C "$source" --no-print-directory install BUILD="$build" PREFIX="$work/prefix" >/dev/null
prefix=$work/prefix
for file in bin/velshorn share/man/man1/velshorn.1.gz share/doc/velshorn/copyright \
  share/doc/velshorn/changelog.gz share/doc/velshorn/examples/answers.ans \
  share/doc/velshorn/examples/answers.rpt share/bash-completion/completions/velshorn; do
  test -f "$prefix/$file" || fail "make install left out $file"
done
elf=$prefix/bin/velshorn
readelf -SW "$elf" | grep -Eq '\.(symtab|debug_info) ' && fail "make install left symbols in the program"

# A sanitizer or debug build is for testing only: it carries the sanitizer
# runtime and the shared C++ runtime.
if ! grep -Eq '^(CMAKE_BUILD_TYPE:STRING=Debug|VELSHORN_SANITIZE:BOOL=ON)$' "$build/CMakeCache.txt"; then
  # The C++ runtime is linked into the program; the C library alone is
  # shared, so that its updates reach the program.
  others=$(readelf -dW "$elf" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p' |
    grep -Ev '^(libc\.so\.6|ld-linux-[a-z0-9-]+\.so\.[0-9])$' || true)
  test -z "$others" || fail "$elf needs shared libraries beside the C library: $others"
fi

cd "$prefix/share/doc/velshorn/examples"
timeout 60 "$elf" answers.ans "$work/installed.rpt" >/dev/null
cmp "$work/installed.rpt" answers.rpt

if command -v man >/dev/null 2>&1; then
  MANWIDTH=80 man --warnings -l "$prefix/share/man/man1/velshorn.1.gz" >"$work/manual.txt" 2>"$work/man.err"
  test ! -s "$work/man.err" || fail "the manual page renders with warnings: $(cat "$work/man.err")"
  grep -q 'velshorn - strip an answer file' "$work/manual.txt" || fail "man -l did not render the page"
fi
echo "install: ok"
