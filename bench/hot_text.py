#!/usr/bin/env python3
"""Writes cmake/hot_text.ld: the functions a short run of the program
executes, which the installed program's link places first in its code, so
that such a run maps one 64 KiB window of the code and not all of it (the
kernel maps a file's pages 64 KiB around each fault).

  python3 bench/hot_text.py [--binary build/velshorn]

The run is the 1 KiB benchmark input, report to a new file, standard output
/dev/null, stepped one instruction at a time under ptrace (Linux on x86-64
or arm64; some seconds); the binary must have its symbols (the build's, not
the installed one). Every processor's way of the line marking is added
beside the one this processor takes. A list out of date only costs memory:
a function it misses goes to the rest of the code, a name it holds that is
gone matches nothing.
"""
import argparse
import ctypes
import os
import platform
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)
import run  # noqa: E402  (the benchmark's own input)

PTRACE_TRACEME, PTRACE_CONT, PTRACE_SINGLESTEP = 0, 7, 9
PTRACE_SETOPTIONS, PTRACE_GETREGSET = 0x4200, 0x4204
PTRACE_O_TRACEEXIT, PTRACE_EVENT_EXIT = 0x40, 6
NT_PRSTATUS = 1
# Where the program counter is in the general registers ptrace gives.
PC_INDEX = {"x86_64": 16, "aarch64": 32}

# A step built once for each processor: any way that runs brings its siblings.
ISA_WAY = re.compile(r"(\d+)(MarkWith)(Sse2|Avx2|Avx512)")
ISA_WAYS = ("Sse2", "Avx2", "Avx512")


class IoVec(ctypes.Structure):
    _fields_ = [("base", ctypes.c_void_p), ("length", ctypes.c_size_t)]


def executed_addresses(argv, cwd):
    """Every instruction address the program runs, and where its file is
    mapped (the start of its mapping at offset 0)."""
    libc = ctypes.CDLL(None, use_errno=True)
    libc.ptrace.argtypes = [ctypes.c_long, ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p]
    libc.ptrace.restype = ctypes.c_long
    pc_index = PC_INDEX[platform.machine()]
    pid = os.fork()
    if pid == 0:
        try:
            os.chdir(cwd)
            null = os.open(os.devnull, os.O_RDWR)
            for fd in (0, 1):
                os.dup2(null, fd)
            libc.ptrace(PTRACE_TRACEME, 0, None, None)
            os.execv(argv[0], argv)
        finally:
            os._exit(127)
    os.waitpid(pid, 0)
    libc.ptrace(PTRACE_SETOPTIONS, pid, None, ctypes.c_void_p(PTRACE_O_TRACEEXIT))
    regs = (ctypes.c_ulong * 64)()
    vec = IoVec(ctypes.cast(regs, ctypes.c_void_p), ctypes.sizeof(regs))
    addresses = set()
    while True:
        libc.ptrace(PTRACE_GETREGSET, pid, ctypes.c_void_p(NT_PRSTATUS), ctypes.byref(vec))
        addresses.add(regs[pc_index])
        libc.ptrace(PTRACE_SINGLESTEP, pid, None, None)
        _, status = os.waitpid(pid, 0)
        if os.WIFEXITED(status) or os.WIFSIGNALED(status):
            raise SystemExit("the program ended before its exit could be seen")
        if status >> 8 == (5 | (PTRACE_EVENT_EXIT << 8)):  # SIGTRAP at exit
            break
    target = os.path.realpath(argv[0])
    base = None
    with open("/proc/%d/maps" % pid) as maps:
        for line in maps:
            fields = line.split()
            if len(fields) >= 6 and os.path.realpath(fields[5]) == target and int(fields[2], 16) == 0:
                base = int(fields[0].split("-")[0], 16)
                break
    libc.ptrace(PTRACE_CONT, pid, None, None)
    _, status = os.waitpid(pid, 0)
    if not os.WIFEXITED(status) or os.WEXITSTATUS(status) != 0:
        raise SystemExit("the program failed on the benchmark input")
    return addresses, base


def executed_functions(binary, work):
    small = os.path.join(work, "small.ans")
    run.make_answers(small, run.KIB)
    addresses, base = executed_addresses([os.path.abspath(binary), small, "small.rpt"], work)
    symbols = subprocess.run(["nm", "--defined-only", "-S", binary], capture_output=True, text=True,
                             check=True).stdout.split("\n")
    names = []
    for line in symbols:
        fields = line.split()
        if len(fields) != 4 or fields[2] not in "tTwW":
            continue
        start, size = int(fields[0], 16), int(fields[1], 16)
        if any(base + start <= address < base + start + size for address in addresses):
            names.append((start, fields[3]))
    if not names:
        raise SystemExit("%s has no symbols of the functions it ran" % binary)
    return [name for _, name in sorted(names)]


def section_patterns(names):
    """The function's own section, and its clones' (.constprop, .part,
    .lto_priv and the like, whose numbers change from build to build)."""
    patterns = []
    for name in names:
        if not re.fullmatch(r"[A-Za-z_][A-Za-z0-9_.]*", name) or ".cold" in name:
            continue  # a cold part stays with the cold code
        if name in ("main", "_start") or name.startswith("_GLOBAL__sub_I"):
            continue  # startup code has a section of its own, placed first anyway
        base = name.split(".")[0]
        ways = [base]
        if ISA_WAY.search(base):
            # The mangled length before the name changes with the name.
            ways = [ISA_WAY.sub(lambda m, w=way: "%d%s%s" % (len(m.group(2) + w), m.group(2), w), base)
                    for way in ISA_WAYS]
        for way in ways:
            pattern = ".text.%s .text.%s.*" % (way, way)
            if pattern not in patterns:
                patterns.append(pattern)
    return patterns


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", default=os.path.join(ROOT, "build", "velshorn"))
    parser.add_argument("--output", default=os.path.join(ROOT, "cmake", "hot_text.ld"))
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as work:
        names = executed_functions(args.binary, work)
    lines = ["/* Written by bench/hot_text.py: the functions a short run executes, first",
             "   in the code, so that such a run maps one 64 KiB window of it. */",
             "SECTIONS",
             "{",
             "  .text.hot :",
             "  {",
             "    *(.text.hot .text.hot.*)",
             "    *(.text.startup .text.startup.*)",
             "    *crt1.o(.text)",
             "    *crtbeginS.o(.text)"]
    lines += ["    *(%s)" % pattern for pattern in section_patterns(names)]
    lines += ["  }", "}", "INSERT BEFORE .text;", ""]
    with open(args.output, "w") as out:
        out.write("\n".join(lines))
    print("%s: %d functions" % (args.output, len(names)))


if __name__ == "__main__":
    main()
