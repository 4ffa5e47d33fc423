"""The report with python: python3 strip.py IN NAME > OUT"""
import re
import sys

path, name = sys.argv[1], sys.argv[2].encode()
out = sys.stdout.buffer
first = last = b""
seen = False
with open(path, "rb") as f:
    for line in f:
        line = line[:-2] if line.endswith(b"\r\n") else line
        if line[2:3] == b"/" and line[5:6] == b"/":
            if not seen:
                first, seen = line[:15], True
            last = line[:15]
out.write(b"\xff\r\n" + name + b" - From: " + first + b"   To: " + last + b"\r\n" + b"\xcd" * 53 + b"\r\n")
blanks, marks, colons, semis = re.compile(b"^ +"), re.compile(b"^[A:]+"), re.compile(b"^:+"), re.compile(b"^;+")
write = out.write
with open(path, "rb") as f:
    for line in f:
        l = line[:-2] if line.endswith(b"\r\n") else line
        if l[2:3] == b"/" and l[5:6] == b"/":
            write(l + b"\r\n")
        if l.startswith(b"  A:"):
            l = blanks.sub(b"", l)
        if l.startswith(b"A:"):
            l = marks.sub(b"", l)
            write(l + b"\r\n")
        if l.startswith(b":"):
            l = colons.sub(b"", l)
            write(l + b"\r\n")
        if l.startswith(b";"):
            l = semis.sub(b"", l)
            write(l + b"\r\n")
