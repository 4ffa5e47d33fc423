# The report with awk: mawk -v name=NAME -f strip.awk IN IN > OUT
BEGIN { RS = "\r\n"; ORS = "\r\n"; rule = ""; for (i = 0; i < 53; i++) rule = rule sprintf("%c", 205) }
FNR == NR {
  if (substr($0, 3, 1) == "/" && substr($0, 6, 1) == "/") {
    if (!seen) { first = substr($0, 1, 15); seen = 1 }
    last = substr($0, 1, 15)
  }
  next
}
!header { printf "%c\r\n", 255; print name " - From: " first "   To: " last; print rule; header = 1 }
{
  l = $0
  if (substr(l, 3, 1) == "/" && substr(l, 6, 1) == "/") print l
  if (substr(l, 1, 4) == "  A:") sub(/^ +/, "", l)
  if (substr(l, 1, 2) == "A:") { sub(/^[A:]+/, "", l); print l }
  if (substr(l, 1, 1) == ":") { sub(/^:+/, "", l); print l }
  if (substr(l, 1, 1) == ";") { sub(/^;+/, "", l); print l }
}
