#!/usr/bin/env python3
"""Benchmark: the program against the floor (reading the input twice and
writing a file of the report's size) and against awk, perl and python
scripts that write the same report; input shapes that take other ways
through the reader, each against its own floor; the start-up of the
installed and the standalone binary against /bin/true. Prints medians,
ratios, and each goal with its measured ratio.

  python3 bench/run.py [--large] [--runs N] [--peer-runs N] [--start-runs N]
                       [--no-peers] [--no-shapes] [--binary PATH]
                       [--standalone PATH] [--dir DIR]

Every timed command is started the same way (posix_spawn, then wait4), and
the commands of one round run one after another, so a busy moment of the
machine falls on all of them alike: compare ratios within one run.
"""
import argparse
import os
import pty
import random
import shutil
import statistics
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
KIB, MIB = 1024, 1024 * 1024

# What the program is to meet, on the 64 MiB input and the 1 KiB one.
GOAL_TERMINAL = 1.2  # time / floor, standard output a terminal
GOAL_REDIRECTED = 1.8  # time / floor, standard output /dev/null
GOAL_START_UP = 1.5  # time / /bin/true on the 1 KiB input
GOAL_MEMORY_LARGE_MIB = 3.0
GOAL_MEMORY_SMALL_MIB = 1.0
# Bytes a run sends to the terminal: the first paint writes all 2000 cells,
# blanks on black included, and the rest of the run about 600 more.
GOAL_TERMINAL_BYTES = 2600
GOAL_STREAM_TO_FILE = 1.1  # time / its own floor, standard output a file
GOAL_STREAM_MEMORY_MIB = 1.5
GOAL_SHIPPED_START_UP = 1.4  # the installed binary, time / /bin/true on the 1 KiB input
GOAL_SHIPPED_MEMORY_SMALL_MIB = 1.5
# Shapes: the NUL ones against the benchmark input without them, the others
# against their own floor.
SHAPE_GOALS = [("1 NUL per 64 KiB", 1.2), ("1 NUL per 4 KiB", 1.2), ("NUL in most short lines", 5.0),
               ("CR-only line ends", 2.0), ("random bytes", 2.0), ("empty lines", 8.0), ("1-byte lines", 8.0)]


WORDS = ["yes", "no", "maybe", "blue", "seven", "often", "never", "the", "answer", "is",
         "quite", "long", "short", "tomorrow", "because", "it", "was", "raining"]
LAST_STAMP = b"12/31/99 23:59 the last stamp\r\n"


def answer_lines(limit, seed=4242):
    """Deterministic answer lines without their ends, about `limit` bytes:
    stamps, answers with and without two blanks, ":" and ";" notes,
    questions, other text and empty lines."""
    rng = random.Random(seed)
    lines = []
    total = 0
    while total < limit:
        k = rng.random()
        text = " ".join(rng.choice(WORDS) for _ in range(rng.randint(1, 8)))
        if k < 0.05:
            line = "%02d/%02d/%02d %02d:%02d session %s" % (
                rng.randint(1, 12), rng.randint(1, 28), rng.randint(80, 99),
                rng.randint(0, 23), rng.randint(0, 59), text)
        elif k < 0.30:
            line = "A:" + text
        elif k < 0.40:
            line = "  A:" + text
        elif k < 0.46:
            line = ":" + text
        elif k < 0.50:
            line = ";;" + text
        elif k < 0.75:
            line = "Q%d: %s?" % (rng.randint(1, 99), text)
        elif k < 0.92:
            line = text
        else:
            line = ""
        lines.append(line.encode())
        total += len(line) + 2
    return lines


def answers_chunk(limit=8 * MIB):
    """The benchmark input's repeating part: CR LF lines."""
    return b"".join(line + b"\r\n" for line in answer_lines(limit))


def nul_every(step):
    """The benchmark input with a NUL at the start of the first line that
    begins at or after each `step` bytes."""
    def make():
        chunk = answers_chunk()
        parts, begin = [], 0
        while True:
            at = chunk.find(b"\r\n", begin + step - 1)
            if at < 0:
                break
            parts.append(chunk[begin:at + 2] + b"\0")
            begin = at + 2
        return b"".join(parts) + chunk[begin:]
    return make


def nul_in_short_lines():
    """Short lines (1 to 8 bytes of the usual kinds), three in four with a
    NUL somewhere in them."""
    rng = random.Random(77)
    out = []
    for line in answer_lines(MIB):
        line = line[:rng.randint(1, 8)]
        if rng.random() < 0.75:
            at = rng.randint(0, len(line))
            line = line[:at] + b"\0" + line[at:]
        out.append(line + b"\r\n")
    return b"".join(out)


def cr_only():
    """The benchmark input with CR alone as line ends."""
    return b"".join(line + b"\r" for line in answer_lines(8 * MIB))


def random_bytes():
    """Random bytes, every Ctrl-Z made a Z so that the data does not end."""
    return random.Random(99).randbytes(8 * MIB).replace(b"\x1a", b"Z")


def empty_lines():
    return b"\r\n" * (4 * MIB)


def one_byte_lines():
    """Lines of one byte that the report drops."""
    return b"".join(bytes([c]) + b"\r\n" for c in b"bcdxyz") * (MIB // 3)


def write_shape(path, make, size):
    """The shape's repeating part written until `size` bytes (cut there
    when the part is longer), then a last stamp line."""
    if os.path.exists(path) and os.path.getsize(path) >= size:
        return
    chunk = make()
    with open(path, "wb") as f:
        written = 0
        while written < size:
            piece = chunk[:size - written]
            f.write(piece)
            written += len(piece)
        f.write(LAST_STAMP)


def make_answers(path, size):
    """The benchmark input: a deterministic answer file of about `size`
    bytes with CR LF ends, whole repeating parts."""
    if os.path.exists(path) and os.path.getsize(path) >= size:
        return
    chunk = answers_chunk(min(size, 8 * MIB))
    with open(path, "wb") as f:
        written = 0
        while written < size:
            f.write(chunk)
            written += len(chunk)
        f.write(LAST_STAMP)


# Input shapes that take other ways through the reader: a name, a file and
# what makes its repeating part.
SHAPES = [
    ("1 NUL per 64 KiB", "nul-64k.ans", nul_every(64 * KIB)),
    ("1 NUL per 4 KiB", "nul-4k.ans", nul_every(4 * KIB)),
    ("NUL in most short lines", "nul-short.ans", nul_in_short_lines),
    ("CR-only line ends", "cr-only.ans", cr_only),
    ("random bytes", "random.ans", random_bytes),
    ("empty lines", "empty.ans", empty_lines),
    ("1-byte lines", "one-byte.ans", one_byte_lines),
]


def lines_by_the_rules(data):
    """The input's lines by the plain rules, a byte at a time: CR ends a
    line and takes an LF after it; LF is data, and a CR right after a run of
    LFs is data; NUL is dropped; the first Ctrl-Z ends the data."""
    end = data.find(b"\x1a")
    if end >= 0:
        data = data[:end]
    lines, i, n = [], 0, len(data)
    while i < n:
        line, after_line_feeds = bytearray(), False
        while i < n:
            c = data[i]
            i += 1
            if c == 13 and not after_line_feeds:
                if i < n and data[i] == 10:
                    i += 1
                break
            if c == 0:
                after_line_feeds = False
                continue
            line.append(c)
            after_line_feeds = c == 10
        lines.append(bytes(line))
    return lines


def report_by_the_rules(data, name):
    """The report of `data` by the plain rules, as the peer scripts write it
    for CR LF lines."""
    lines = lines_by_the_rules(data)
    stamps = [line[:15] for line in lines if line[2:3] == b"/" and line[5:6] == b"/"]
    first, last = (stamps[0], stamps[-1]) if stamps else (b"", b"")
    out = [b"\xff\r\n" + name + b" - From: " + first + b"   To: " + last + b"\r\n" + b"\xcd" * 53 + b"\r\n"]
    for l in lines:
        if l[2:3] == b"/" and l[5:6] == b"/":
            out.append(l + b"\r\n")
        if l.startswith(b"  A:"):
            l = l.lstrip(b" ")
        if l.startswith(b"A:"):
            l = l.lstrip(b"A:")
            out.append(l + b"\r\n")
        if l.startswith(b":"):
            l = l.lstrip(b":")
            out.append(l + b"\r\n")
        if l.startswith(b";"):
            l = l.lstrip(b";")
            out.append(l + b"\r\n")
    return b"".join(out)


def spawn(argv, stdout_fd, env=None):
    """Starts a command with standard input /dev/null and standard output
    `stdout_fd`, waits for it; gives the seconds it took."""
    null_in = os.open(os.devnull, os.O_RDONLY)
    actions = [(os.POSIX_SPAWN_DUP2, null_in, 0), (os.POSIX_SPAWN_DUP2, stdout_fd, 1)]
    program = argv[0] if os.path.isabs(argv[0]) else shutil.which(argv[0])
    start = time.perf_counter()
    pid = os.posix_spawn(program, argv, os.environ if env is None else env, file_actions=actions)
    _, status, _ = os.wait4(pid, 0)
    elapsed = time.perf_counter() - start
    os.close(null_in)
    if status != 0:
        raise SystemExit("%s failed with status %d" % (argv, status))
    return elapsed


def run_plain(argv, stdout_path=os.devnull):
    """Runs a command with standard output a file (made afresh) or /dev/null."""
    if stdout_path != os.devnull and os.path.exists(stdout_path):
        os.remove(stdout_path)
    out = os.open(stdout_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
    try:
        return spawn(argv, out)
    finally:
        os.close(out)


def run_in_terminal(argv):
    """Runs a command with standard output a pseudo-terminal that is drained
    as fast as it is written; gives (seconds, bytes sent)."""
    master, slave = pty.openpty()
    sent = [0]

    def drain():
        while True:
            try:
                data = os.read(master, 65536)
            except OSError:
                break
            if not data:
                break
            sent[0] += len(data)

    reader = threading.Thread(target=drain, daemon=True)
    reader.start()
    try:
        elapsed = spawn(argv, slave, env=dict(os.environ, TERM="xterm"))
    finally:
        os.close(slave)
        reader.join(timeout=5)
        os.close(master)
    return elapsed, sent[0]


def peak_memory_kib(argv, stdout_path=os.devnull):
    """Peak resident memory of a command, measured by GNU time so that the
    image of this Python process (which a spawned child starts from) is not
    counted."""
    with open(stdout_path, "wb") as out:
        proc = subprocess.run(["/usr/bin/time", "-f", "%M"] + argv, stdin=subprocess.DEVNULL,
                              stdout=out, stderr=subprocess.PIPE, check=True)
    return int(proc.stderr.decode().strip().splitlines()[-1])


def remove_outputs(names):
    for name in names:
        if os.path.exists(name):
            os.remove(name)


def floor_round(name, report_size, extra_size=0):
    """One round of the floor: cat of the input twice, then a file of the
    report's size (and of `extra_size` more bytes, when given) made afresh."""
    remove_outputs(["floor.out", "floor-extra.out"])
    took = run_plain(["cat", name]) + run_plain(["cat", name])
    took += run_plain(["head", "-c", str(report_size), "/dev/zero"], stdout_path="floor.out")
    if extra_size:  # in blocks of 1 MiB, the fastest a writer makes it
        took += run_plain(["dd", "if=/dev/zero", "of=floor-extra.out", "bs=1M", "count=%d" % extra_size,
                           "iflag=count_bytes", "status=none"])
    return took


def check_report(binary, name, expected, what):
    out = name + ".check.rpt"
    run_plain([binary, name, out])
    if open(out, "rb").read() != expected:
        raise SystemExit("velshorn does not write the report of the plain rules for %s" % what)


def time_sizes(args, binary, sizes, peers):
    """The benchmark input at each size: floor, terminal, redirected,
    stream mode to a file, the peers."""
    results = {}
    for label, _, name in sizes:
        upper = name.upper()
        expected = name + ".velshorn.rpt"
        run_plain([binary, name, expected])
        report = open(expected, "rb").read()
        for peer, argv in peers.items():
            out = name + "." + peer + ".rpt"
            run_plain(argv(name, upper), stdout_path=out)
            if open(out, "rb").read() != report:
                raise SystemExit("%s does not write the same report for %s" % (peer, name))
        run_plain([binary, name, "stream.rpt"], stdout_path="stream.out")
        stream_size = os.path.getsize("stream.out")

        keys = ["floor", "terminal", "redirected", "stream floor", "stream to a file"]
        times = {k: [] for k in keys + list(peers)}
        sent = []
        for round_number in range(args.runs):
            # Every timed writer makes its file afresh: cutting the last
            # run's file would be timed for the program and not for the floor.
            remove_outputs(["term.rpt", "null.rpt", "file.rpt", "stream.out"])
            times["floor"].append(floor_round(name, len(report)))
            t, s = run_in_terminal([binary, name, "term.rpt"])
            times["terminal"].append(t)
            sent.append(s)
            times["redirected"].append(run_plain([binary, name, "null.rpt"]))
            times["stream floor"].append(floor_round(name, len(report), stream_size))
            times["stream to a file"].append(run_plain([binary, name, "file.rpt"], stdout_path="stream.out"))
            if round_number < args.peer_runs:
                for peer, argv in peers.items():
                    times[peer].append(run_plain(argv(name, upper), stdout_path="peer.rpt"))
        for check in ("term.rpt", "null.rpt", "file.rpt"):
            if open(check, "rb").read() != report:
                raise SystemExit("the timed run wrote another report")
        med = {k: statistics.median(v) for k, v in times.items() if v}
        best_peer = min(peers, key=lambda k: med[k]) if peers else None
        rss = max(peak_memory_kib([binary, name, "rss.rpt"]) for _ in range(3))
        stream_rss = max(peak_memory_kib([binary, name, "rss.rpt"], stdout_path="stream.out") for _ in range(3))
        results[label] = {"median": med, "rss": rss, "stream rss": stream_rss, "sent": max(sent)}

        print("\n%s input (%d bytes, report %d bytes, stream %d bytes)"
              % (label, os.path.getsize(name), len(report), stream_size))
        for key, value in med.items():
            floor = med["stream floor"] if key.startswith("stream") else med["floor"]
            print("  %-22s %9.2f ms   %6.2f x %s" % (key, value * 1000, value / floor,
                                                     "its floor" if key.startswith("stream") else "floor"))
        if best_peer:
            print("  terminal / best peer (%s): %.3f" % (best_peer, med["terminal"] / med[best_peer]))
        print("  bytes sent to the terminal: %d" % max(sent))
        print("  peak resident memory: %.2f MiB (stream to a file %.2f MiB)" % (rss / 1024, stream_rss / 1024))
    return results


def time_shapes(args, binary, size, plain_terminal):
    """Each shape at `size`, in a terminal against its own floor, after its
    report on a 1 MiB copy is checked against the plain rules."""
    rows = []
    for label, name, make in SHAPES:
        check = "check-" + name
        write_shape(check, make, MIB)
        check_report(binary, check, report_by_the_rules(open(check, "rb").read(), check.upper().encode()), label)
        write_shape(name, make, size)
        run_plain([binary, name, "shape.rpt"])
        report_size = os.path.getsize("shape.rpt")
        times = {"floor": [], "terminal": []}
        for _ in range(args.runs):
            remove_outputs(["shape.rpt"])
            times["floor"].append(floor_round(name, report_size))
            times["terminal"].append(run_in_terminal([binary, name, "shape.rpt"])[0])
        med = {k: statistics.median(v) for k, v in times.items()}
        rows.append((label, med["terminal"] / med["floor"], med["terminal"] / plain_terminal))
    print("\nshapes (%s each), terminal, medians:" % ("%d MiB" % (size // MIB)))
    print("  %-26s %12s %26s" % ("", "/ its floor", "/ the benchmark input"))
    for label, to_floor, to_plain in rows:
        print("  %-26s %12.2f %26.2f" % (label, to_floor, to_plain))
    return {label: (to_floor, to_plain) for label, to_floor, to_plain in rows}


def time_start_up(args, binaries, small):
    """Start-up on the smallest input against /bin/true and cat of the same
    file, interleaved. Each run makes its report afresh, as the timed
    writers of the other rounds do: cutting the last run's report makes the
    file system wait for the writeback that the last run's close started,
    which is no part of starting. That cost is timed as a row of its own,
    the installed binary overwriting its last report."""
    start = {"/bin/true": []}
    start.update({label: [] for label in binaries})
    start["overwriting"] = []
    start["cat"] = []
    first = next(iter(binaries.values()))
    for _ in range(args.start_runs):
        start["/bin/true"].append(run_plain(["/bin/true"]))
        for label, binary in binaries.items():
            remove_outputs(["start.rpt"])
            start[label].append(run_plain([binary, small, "start.rpt"]))
        start["overwriting"].append(run_plain([first, small, "start.rpt"]))
        start["cat"].append(run_plain(["cat", small]))
    start = {k: statistics.median(v) for k, v in start.items()}
    print("\nstart-up on the 1 KiB input (%d rounds, interleaved), medians:" % args.start_runs)
    for key, value in start.items():
        print("  %-22s %9.3f ms   %6.2f x /bin/true" % (key, value * 1000, value / start["/bin/true"]))
    rss = {label: max(peak_memory_kib([binary, small, "rss.rpt"]) for _ in range(3))
           for label, binary in binaries.items()}
    for label, value in rss.items():
        print("  %-22s peak resident memory %.2f MiB" % (label, value / 1024))
    results = {label: (start[label] / start["/bin/true"], rss[label]) for label in binaries}
    results["overwriting"] = (start["overwriting"] / start["/bin/true"], None)
    return results


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--large", action="store_true", help="also a 512 MiB input")
    parser.add_argument("--runs", type=int, default=15, help="timed rounds per input (at least 15 for the goals)")
    parser.add_argument("--peer-runs", type=int, default=5, help="rounds in which the peer scripts run too")
    parser.add_argument("--start-runs", type=int, default=300, help="rounds of the start-up comparison")
    parser.add_argument("--no-peers", action="store_true", help="leave the peer scripts out")
    parser.add_argument("--no-shapes", action="store_true", help="leave the other input shapes out")
    parser.add_argument("--binary", default=os.path.join(ROOT, "build", "velshorn"),
                        help="the binary timed on every input")
    parser.add_argument("--standalone", help="a second binary timed at start-up beside it (make static's)")
    parser.add_argument("--dir", default=os.path.join(ROOT, "build", "bench"))
    args = parser.parse_args()

    os.makedirs(args.dir, exist_ok=True)
    binary = os.path.abspath(args.binary)
    standalone = os.path.abspath(args.standalone) if args.standalone else None
    os.chdir(args.dir)  # the program gets relative names, as a user types them
    sizes = [("1 KiB", KIB, "small.ans"), ("64 MiB", 64 * MIB, "medium.ans")]
    if args.large:
        sizes.append(("512 MiB", 512 * MIB, "large.ans"))
    for _, size, name in sizes:
        make_answers(name, size)
    check_report(binary, "small.ans", report_by_the_rules(open("small.ans", "rb").read(), b"SMALL.ANS"),
                 "the benchmark input")

    peers = {} if args.no_peers else {
        "mawk": lambda i, n: ["mawk", "-v", "name=" + n, "-f", os.path.join(HERE, "peers", "strip.awk"), i, i],
        "perl": lambda i, n: ["perl", os.path.join(HERE, "peers", "strip.pl"), i, n],
        "python3": lambda i, n: [sys.executable, os.path.join(HERE, "peers", "strip.py"), i, n],
    }
    peers = {k: v for k, v in peers.items() if shutil.which(v("x", "X")[0])}

    print("velshorn benchmark: %s\n%d rounds per input (peers in %d), interleaved; medians"
          % (binary, args.runs, min(args.peer_runs, args.runs) if peers else 0))
    results = time_sizes(args, binary, sizes, peers)
    large = results["64 MiB"]
    shapes = {} if args.no_shapes else time_shapes(args, binary, 64 * MIB, large["median"]["terminal"])
    binaries = {"velshorn": binary}
    if standalone:
        binaries["standalone"] = standalone
    start = time_start_up(args, binaries, sizes[0][2])

    small_result = results["1 KiB"]
    med = large["median"]
    goals = [
        ("terminal / floor, 64 MiB", med["terminal"] / med["floor"], GOAL_TERMINAL, "%.2f"),
        ("redirected / floor, 64 MiB", med["redirected"] / med["floor"], GOAL_REDIRECTED, "%.2f"),
        ("stream to a file / its floor", med["stream to a file"] / med["stream floor"], GOAL_STREAM_TO_FILE,
         "%.2f"),
        ("start-up / /bin/true, 1 KiB", start["velshorn"][0], GOAL_START_UP, "%.2f"),
        ("peak memory MiB, 64 MiB", large["rss"] / 1024, GOAL_MEMORY_LARGE_MIB, "%.2f"),
        ("peak memory MiB, stream", large["stream rss"] / 1024, GOAL_STREAM_MEMORY_MIB, "%.2f"),
        ("peak memory MiB, 1 KiB", small_result["rss"] / 1024, GOAL_MEMORY_SMALL_MIB, "%.2f"),
        ("terminal bytes, 64 MiB", large["sent"], GOAL_TERMINAL_BYTES, "%d"),
        ("terminal bytes, 1 KiB", small_result["sent"], GOAL_TERMINAL_BYTES, "%d"),
    ]
    if standalone:
        # The binary timed above is the installed one; its own start-up goals.
        goals[3] = ("start-up / /bin/true, 1 KiB", start["velshorn"][0], GOAL_SHIPPED_START_UP, "%.2f")
        goals[6] = ("peak memory MiB, 1 KiB", small_result["rss"] / 1024, GOAL_SHIPPED_MEMORY_SMALL_MIB, "%.2f")
        goals.insert(4, ("standalone start-up / /bin/true", start["standalone"][0], GOAL_START_UP, "%.2f"))
        goals.insert(8, ("standalone peak memory MiB, 1 KiB", start["standalone"][1] / 1024,
                         GOAL_MEMORY_SMALL_MIB, "%.2f"))
    for label, limit in SHAPE_GOALS:
        if label in shapes:
            to_floor, to_plain = shapes[label]
            value, name = (to_plain, label + " / benchmark") if label.startswith("1 NUL") else (to_floor,
                                                                                                label + " / floor")
            goals.append((name, value, limit, "%.2f"))
    if args.runs < 15:
        print("\n(fewer than 15 rounds: the goals below are indicative only)")
    print("\ngoals:")
    for name, value, limit, form in goals:
        print("  %-36s %10s   at most %-6s %s" % (name, form % value, form % limit,
                                                    "met" if value <= limit else "NOT MET"))
    print("  (start-up overwriting the last report: %.2f x /bin/true, the file system's wait included)"
          % start["overwriting"][0])


if __name__ == "__main__":
    main()
