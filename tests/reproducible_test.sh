#!/bin/sh
# The package is reproducible: built again from the same files in another
# directory (of another length), later, with another umask, time zone,
# locale and (as root) host name, its .deb files are the same bytes as those
# of the first build; and the program holds neither build directory, nor
# the host name, nor today's date.
# Usage: reproducible_test.sh FIRST_PACKAGE_DIR AGAIN_DIR
# FIRST_PACKAGE_DIR is what `make package` left; the second build is made
# in AGAIN_DIR, its tests left out (they change nothing that is packaged),
# with JOBS jobs when that is set.
set -eu
first=$(cd "$1" && pwd)
again=$(mkdir -p "$2" && cd "$2" && pwd)
tree=$(find "$first" -mindepth 1 -maxdepth 1 -type d -name 'velshorn-*' | head -n 1)
[ -n "$tree" ] || { echo "no package tree in $first: run make package first" >&2; exit 1; }
ls "$first"/*.deb >/dev/null

rm -rf "$again" && mkdir -p "$again/a/longer/directory/than/the/first"
other=$again/a/longer/directory/than/the/first/$(basename "$tree")
mkdir "$other"
# The sources of the first build: its source package.
tar -xf "$(ls "$first"/*.tar.xz)" -C "$other" --strip-components=1

# Later, elsewhere, with another umask, time zone and locale, and as root
# on a host of another name (a namespace of its own).
build='cd "$OTHER" && umask 0002 &&
  TZ=Pacific/Kiritimati LC_ALL=C.UTF-8 DEB_BUILD_OPTIONS="nocheck $DEB_BUILD_OPTIONS" \
    exec dpkg-buildpackage -us -uc -b $JOBS'
export OTHER="$other" DEB_BUILD_OPTIONS="${DEB_BUILD_OPTIONS:-}" JOBS="${JOBS:+-J$JOBS}"
if [ "$(id -u)" -eq 0 ] && unshare --uts true 2>/dev/null; then
  unshare --uts sh -c "hostname velshorn-second-build-host && $build" >"$again/build.log" 2>&1 ||
    { tail -40 "$again/build.log"; exit 1; }
else
  sh -c "$build" >"$again/build.log" 2>&1 || { tail -40 "$again/build.log"; exit 1; }
fi

status=0
for deb in "$first"/*.deb; do
  name=$(basename "$deb")
  second=$(dirname "$other")/$name
  if cmp -s "$deb" "$second"; then
    echo "$name: the same bytes"
  else
    echo "$name: differs between the two builds"
    if command -v diffoscope >/dev/null 2>&1; then
      diffoscope --text - "$deb" "$second" | head -200 || true
    else
      echo "(install diffoscope-minimal to see where: diffoscope $deb $second)"
    fi
    status=1
  fi
done

# Nothing of the machine or the moment in the program.
mkdir "$again/unpacked"
dpkg-deb -x "$(ls "$first"/velshorn_*.deb)" "$again/unpacked"
strings -a "$again/unpacked/usr/bin/velshorn" >"$again/strings.txt"
for leak in "$tree" "$other" "$(dirname "$tree")" "$(hostname)" velshorn-second-build-host \
  "$(LC_ALL=C date '+%b %e %Y')" "$(date '+%Y-%m-%d')"; do
  [ ${#leak} -ge 6 ] || continue
  if grep -qF -- "$leak" "$again/strings.txt"; then
    echo "the program holds \"$leak\""
    status=1
  fi
done
[ "$status" -eq 0 ] && echo "reproducible: ok"
exit "$status"
