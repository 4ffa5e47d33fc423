#!/bin/sh
# Two builds of the program give the same bytes: the report, the status,
# standard output and standard error, for the example and for inputs made
# to reach every path of the line reader and the strip step (the vector
# paths and the portable ones), from a disk file and from a pipe.
# Usage: same_reports_test.sh PROGRAM OTHER_PROGRAM (each may be a wrapper,
# such as one that runs the other under an emulator).
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
first=$(realpath "$1")
second=$(realpath "$2")
work=$(mktemp -d /tmp/velshorn-same-XXXXXX)
trap 'rm -rf "$work"' EXIT

# Lines of every kind and of every length around the 16 and 64 bytes read
# at once, stamps among them, CR and CR LF ends, LFs and NULs inside lines,
# long runs of NULs, a line of the longest length allowed, and a Ctrl-Z that
# ends the data.
perl -e '
  srand(4242);
  my @kinds = ("A:", "  A:", "AA:", ":", "::", ";", ";;", ":;", "Q: ", "", " A:", "  A:A:");
  for my $i (0 .. 60000) {
    my $text = join("", map { ("a", "b", ":", ";", "A", " ", "/", "1", "\n", "\0")[int(rand(10))] } 1 .. ($i % 131));
    my $kind = $kinds[$i % @kinds];
    if ($i % 17 == 0) { printf "%02d/%02d/%02d stamp %d", 1 + $i % 12, 1 + $i % 28, $i % 100, $i }
    else { print $kind, $text }
    print $i % 29 == 0 ? "\r" : "\r\n";
    print "\0" x 5000, "A:after NULs\r\n" if $i % 9973 == 0;
  }
  # A CR right after an LF is data: "X" ends whatever line is open.
  print "X\r\n", "A:", "x" x 32764, "\r\n";
  print "\x1a", "12/31/99 after the end\r\n";
' >"$work/kinds.ans"
perl -e 'print "01/01/99 start\r\nA:", "y" x 40000, "\r\nA:never\r\n"' >"$work/toolong.ans"
: >"$work/empty.ans"

# Each program runs in a directory of its own that holds the inputs, so
# that both are given the same names.
for side in first second; do
  mkdir "$work/$side"
  cp "$work"/*.ans "$work/$side/"
done
cp "$here/examples/answers.ans" "$work/first/answers.ans"
cp "$here/examples/answers.ans" "$work/second/answers.ans"

# One run of the program of SIDE on INPUT, as a disk file or through a
# pipe: report, status, standard output and standard error.
run() {
  side=$1 input=$2 how=$3
  dir=$work/$side out=$work/$side/$input.$how
  eval "program=\$$side"
  status=0
  if [ "$how" = pipe ]; then
    (cd "$dir" && cat "$input" | timeout 300 "$program" KYBD: "$input.rpt" >"$out.stdout" 2>"$out.stderr") ||
      status=$?
  else
    (cd "$dir" && timeout 300 "$program" "$input" "$input.rpt" >"$out.stdout" 2>"$out.stderr") || status=$?
  fi
  echo "$status" >"$out.status"
  if [ -e "$dir/$input.rpt" ]; then mv "$dir/$input.rpt" "$out.report"; fi
}

failed=0
for input in answers.ans kinds.ans toolong.ans empty.ans; do
  for how in file pipe; do
    run first "$input" "$how"
    run second "$input" "$how"
    for part in status report stdout stderr; do
      a=$work/first/$input.$how.$part b=$work/second/$input.$how.$part
      if [ -e "$a" ] || [ -e "$b" ]; then
        cmp -s "$a" "$b" || { echo "$input ($how): the two give different $part"; failed=1; }
      fi
    done
    report=$work/first/$input.$how.report
    echo "$input ($how): status $(cat "$work/first/$input.$how.status"), report of" \
      "$(if [ -e "$report" ]; then wc -c <"$report"; else echo no; fi) bytes"
  done
done
cmp "$work/first/answers.ans.file.report" "$here/examples/answers.rpt"
[ "$failed" -eq 0 ] || exit 1
echo "same reports: ok"
