#!/bin/sh
# Builds the Debian package, unpacks it into a scratch root, runs the
# installed program on the example answer file and reads its manual page;
# checks the package with lintian where lintian is installed. Then installs
# with `make install`, which must leave a stripped program that runs.
set -eu
build=$(cd "$1" && pwd)
source=$(cd "$2" && pwd)
work=$(mktemp -d /tmp/velshorn-package-XXXXXX)
trap 'rm -rf "$work"' EXIT

fail() {
  echo "$*" >&2
  exit 1
}

# The C++ runtime is linked into the program; the C library alone is shared,
# so that its updates reach the program.
needs_only_libc() {
  others=$(readelf -dW "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p' |
    grep -Ev '^(libc\.so\.6|ld-linux-x86-64\.so\.2)$' || true)
  test -z "$others" || fail "$1 needs shared libraries beside the C library: $others"
}

# A sanitizer or debug build makes a package for testing only: it is not
# hardened and carries the sanitizer runtime, so only the shipped build is
# held to Debian's rules.
shipped=yes
grep -Eq '^(CMAKE_BUILD_TYPE:STRING=Debug|VELSHORN_SANITIZE:BOOL=ON)$' "$build/CMakeCache.txt" && shipped=no

(cd "$build" && cpack -G DEB -B "$work/out" >/dev/null)
deb=$(ls "$work"/out/*.deb)
dpkg-deb --field "$deb" Package | grep -qx velshorn
dpkg-deb -x "$deb" "$work/root"
usr=$work/root/usr
for file in bin/velshorn share/man/man1/velshorn.1.gz share/doc/velshorn/copyright \
            share/doc/velshorn/changelog.gz; do
  test -f "$usr/$file" || fail "the package lacks /usr/$file"
done

cd "$source/examples"
timeout 60 "$usr/bin/velshorn" answers.ans "$work/packaged.rpt" >/dev/null
cmp "$work/packaged.rpt" answers.rpt

MANWIDTH=80 man --warnings -l "$usr/share/man/man1/velshorn.1.gz" >"$work/manual.txt" 2>"$work/man.err"
test ! -s "$work/man.err" || fail "the manual page renders with warnings: $(cat "$work/man.err")"
grep -q 'velshorn - strip an answer file' "$work/manual.txt" || fail "man -l did not render the page"

if [ "$shipped" = yes ]; then
  # Needs no shared library but the C library.
  needs_only_libc "$usr/bin/velshorn"
  if command -v lintian >/dev/null 2>&1; then
    lintian --pedantic --fail-on error,warning,pedantic "$deb" >"$work/lintian.txt" 2>/dev/null ||
      fail "lintian: $(cat "$work/lintian.txt")"
  else
    echo "lintian is not installed: the package is not checked against Debian's rules"
  fi
fi

make -C "$source" --no-print-directory install BUILD="$build" PREFIX="$work/prefix" >/dev/null
readelf -SW "$work/prefix/bin/velshorn" | grep -Eq '\.(symtab|debug_info) ' && fail "make install left symbols in the program"
[ "$shipped" = no ] || needs_only_libc "$work/prefix/bin/velshorn"
timeout 60 "$work/prefix/bin/velshorn" answers.ans "$work/installed.rpt" >/dev/null
cmp "$work/installed.rpt" answers.rpt
test -f "$work/prefix/share/man/man1/velshorn.1.gz" || fail "make install left out the manual page"
echo "package and install: ok"
