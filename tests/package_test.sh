#!/bin/sh
# Builds the Debian package, unpacks it into a temporary root and runs the
# installed program on the example answer file; installs it with cmake too.
set -eu
build=$1
source=$2
work=$(mktemp -d /tmp/velshorn-package-XXXXXX)
trap 'rm -rf "$work"' EXIT

(cd "$build" && cpack -G DEB -B "$work/out" >/dev/null)
deb=$(ls "$work"/out/*.deb)
dpkg-deb --info "$deb" | grep -q 'Package: velshorn'
dpkg-deb -x "$deb" "$work/root"
test -x "$work/root/usr/bin/velshorn"
test -f "$work/root/usr/share/man/man1/velshorn.1"* 

cd "$source/examples"
"$work/root/usr/bin/velshorn" answers.ans "$work/packaged.rpt" >/dev/null
cmp "$work/packaged.rpt" answers.rpt

cmake --install "$build" --prefix "$work/prefix" >/dev/null
"$work/prefix/bin/velshorn" answers.ans "$work/installed.rpt" >/dev/null
cmp "$work/installed.rpt" answers.rpt
man -l "$work/prefix/share/man/man1/velshorn.1" >/dev/null 2>&1 || groff -man -ww -z "$work/prefix/share/man/man1/velshorn.1"
echo "package and install: ok"
