# The report with awk: mawk -v name=NAME -f strip.awk IN IN > OUT
BEGIN { RS = "\r\n"; ORS = "\r\n"; rule = ""; for (i = 0; i < 53; i++) rule = rule sprintf("%c", 205) }
FNR == NR {
  if ($0 ~ /^..\/..\//) {
    if (!seen) { first = substr($0, 1, 15); seen = 1 }
    last = substr($0, 1, 15)
  }
  next
}
!header { printf "%c\r\n", 255; print name " - From: " first "   To: " last; print rule; header = 1 }
{
  l = $0
  if (l ~ /^..\/..\//) print l
  if (l ~ /^  A:/) sub(/^ +/, "", l)
  if (l ~ /^A:/) { sub(/^[A:]+/, "", l); print l }
  if (l ~ /^:/) { sub(/^:+/, "", l); print l }
  if (l ~ /^;/) { sub(/^;+/, "", l); print l }
}
