#!/usr/bin/env python3
"""Benchmark: the program against the floor (reading the input twice and
writing a file of the report's size) and against awk, perl and python
scripts that write the same report. Prints medians and ratios.

  python3 bench/run.py [--large] [--runs N] [--binary PATH] [--dir DIR]
"""
import argparse
import os
import pty
import random
import resource
import shutil
import statistics
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
KIB, MIB = 1024, 1024 * 1024


def make_answers(path, size, seed=4242):
    """A deterministic answer file of about `size` bytes with CR LF ends:
    stamps, answers with and without two blanks, ":" and ";" notes,
    questions, other text and empty lines."""
    if os.path.exists(path) and os.path.getsize(path) >= size:
        return
    rng = random.Random(seed)
    words = ["yes", "no", "maybe", "blue", "seven", "often", "never", "the", "answer", "is",
             "quite", "long", "short", "tomorrow", "because", "it", "was", "raining"]
    lines = []
    block = 0
    while block < min(size, 8 * MIB):
        k = rng.random()
        text = " ".join(rng.choice(words) for _ in range(rng.randint(1, 8)))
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
        lines.append(line + "\r\n")
        block += len(lines[-1])
    chunk = "".join(lines).encode()
    with open(path, "wb") as f:
        written = 0
        while written < size:
            f.write(chunk)
            written += len(chunk)
        f.write(b"12/31/99 23:59 the last stamp\r\n")


def run_plain(argv, stdout_path=None, cwd=None):
    """Runs a command; gives (seconds, peak RSS in KiB)."""
    out = open(stdout_path, "wb") if stdout_path else subprocess.DEVNULL
    start = time.perf_counter()
    proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=out, cwd=cwd)
    _, status, usage = os.wait4(proc.pid, 0)
    elapsed = time.perf_counter() - start
    if stdout_path:
        out.close()
    if status != 0:
        raise SystemExit("%s failed with status %d" % (argv, status))
    return elapsed, usage.ru_maxrss


def run_in_terminal(argv, cwd=None):
    """Runs a command with standard output a pseudo-terminal that is drained
    as fast as it is written; gives (seconds, peak RSS in KiB, bytes sent)."""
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
    env = dict(os.environ, TERM="xterm")
    start = time.perf_counter()
    proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=slave, cwd=cwd, env=env)
    _, status, usage = os.wait4(proc.pid, 0)
    elapsed = time.perf_counter() - start
    os.close(slave)
    reader.join(timeout=5)
    os.close(master)
    if status != 0:
        raise SystemExit("%s failed with status %d" % (argv, status))
    return elapsed, usage.ru_maxrss, sent[0]


def peak_memory_kib(argv, cwd=None):
    """Peak resident memory of a command, measured by GNU time so that the
    image of this Python process (forked before exec) is not counted."""
    proc = subprocess.run(["/usr/bin/time", "-f", "%M"] + argv, cwd=cwd, stdin=subprocess.DEVNULL,
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, check=True)
    return int(proc.stderr.decode().strip().splitlines()[-1])


def remove_outputs(directory, names):
    for name in names:
        path = os.path.join(directory, name)
        if os.path.exists(path):
            os.remove(path)


def median(values):
    return statistics.median(values)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--large", action="store_true", help="also a 512 MiB input")
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--binary", default=os.path.join(ROOT, "build", "velshorn"))
    parser.add_argument("--dir", default=os.path.join(ROOT, "build", "bench"))
    args = parser.parse_args()

    os.makedirs(args.dir, exist_ok=True)
    binary = os.path.abspath(args.binary)
    sizes = [("1 KiB", KIB, "small.ans"), ("64 MiB", 64 * MIB, "medium.ans")]
    if args.large:
        sizes.append(("512 MiB", 512 * MIB, "large.ans"))
    for _, size, name in sizes:
        make_answers(os.path.join(args.dir, name), size)

    peers = {
        "mawk": lambda i, n: ["mawk", "-v", "name=" + n, "-f", os.path.join(HERE, "peers", "strip.awk"), i, i],
        "perl": lambda i, n: ["perl", os.path.join(HERE, "peers", "strip.pl"), i, n],
        "python3": lambda i, n: [sys.executable, os.path.join(HERE, "peers", "strip.py"), i, n],
    }
    peers = {k: v for k, v in peers.items() if shutil.which(v("x", "X")[0])}

    print("velshorn benchmark: %s, %d runs each, interleaved; medians" % (binary, args.runs))
    results = {}
    for label, _, name in sizes:
        path = os.path.join(args.dir, name)
        upper = name.upper()
        expected = os.path.join(args.dir, name + ".velshorn.rpt")
        run_plain([binary, name, os.path.basename(expected)], cwd=args.dir)
        report = open(expected, "rb").read()
        for peer, argv in peers.items():
            out = os.path.join(args.dir, name + "." + peer + ".rpt")
            run_plain(argv(path, upper), stdout_path=out)
            if open(out, "rb").read() != report:
                raise SystemExit("%s does not write the same report for %s" % (peer, name))
        floor_out = os.path.join(args.dir, "floor.out")

        times = {k: [] for k in ["floor", "terminal", "redirected"] + list(peers)}
        rss, sent = [], []
        for _ in range(args.runs):
            a, _ = run_plain(["cat", path])
            b, _ = run_plain(["cat", path])
            # Every timed writer makes its file afresh: cutting the last
            # run's file would be timed for the program and not for the floor.
            remove_outputs(args.dir, [floor_out, "term.rpt", "null.rpt"])
            c, _ = run_plain(["head", "-c", str(len(report)), "/dev/zero"], stdout_path=floor_out)
            times["floor"].append(a + b + c)
            t, r, s = run_in_terminal([binary, name, "term.rpt"], cwd=args.dir)
            times["terminal"].append(t)
            rss.append(r)
            sent.append(s)
            t, r = run_plain([binary, name, "null.rpt"], cwd=args.dir)
            times["redirected"].append(t)
            for peer, argv in peers.items():
                t, _ = run_plain(argv(path, upper), stdout_path=os.path.join(args.dir, "peer.rpt"))
                times[peer].append(t)
        for check in ("term.rpt", "null.rpt"):
            if open(os.path.join(args.dir, check), "rb").read() != report:
                raise SystemExit("the timed run wrote another report")
        med = {k: median(v) for k, v in times.items()}
        best_peer = min(peers, key=lambda k: med[k]) if peers else None
        rss = [peak_memory_kib([binary, name, "rss.rpt"], cwd=args.dir)]
        results[label] = (med, best_peer, max(rss), max(sent))

        print("\n%s input (%d bytes, report %d bytes)" % (label, os.path.getsize(path), len(report)))
        for key, value in med.items():
            print("  %-22s %9.1f ms   %6.2f x floor" % (key, value * 1000, value / med["floor"]))
        if best_peer:
            print("  terminal / best peer (%s): %.3f" % (best_peer, med["terminal"] / med[best_peer]))
        print("  bytes sent to the terminal: %d" % max(sent))
        print("  peak resident memory: %.2f MiB" % (max(rss) / 1024))

    # Start-up: many runs of the smallest input against cat of the same file.
    small = sizes[0][2]
    start_runs = max(50, args.runs * 10)
    ours, cats = [], []
    for _ in range(start_runs):
        ours.append(run_plain([binary, small, "start.rpt"], cwd=args.dir)[0])
        cats.append(run_plain(["cat", os.path.join(args.dir, small)])[0])
    print("\nstart-up on the 1 KiB input: %.2f ms, cat %.2f ms, ratio %.2f"
          % (median(ours) * 1000, median(cats) * 1000, median(ours) / median(cats)))
    rss_small = results[sizes[0][0]][2] / 1024
    rss_large = results[sizes[-1][0]][2] / 1024
    print("peak resident memory: %.2f MiB on %s, %.2f MiB on %s"
          % (rss_small, sizes[0][0], rss_large, sizes[-1][0]))


if __name__ == "__main__":
    main()
