#!/usr/bin/env python3
"""Benchmark: the program against the floor (reading the input twice and
writing a file of the report's size) and against awk, perl and python
scripts that write the same report; its start-up against /bin/true. Prints
medians, ratios, and each goal with its measured ratio.

  python3 bench/run.py [--large] [--runs N] [--peer-runs N] [--start-runs N]
                       [--no-peers] [--binary PATH] [--dir DIR]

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


def peak_memory_kib(argv):
    """Peak resident memory of a command, measured by GNU time so that the
    image of this Python process (which a spawned child starts from) is not
    counted."""
    proc = subprocess.run(["/usr/bin/time", "-f", "%M"] + argv, stdin=subprocess.DEVNULL,
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, check=True)
    return int(proc.stderr.decode().strip().splitlines()[-1])


def remove_outputs(names):
    for name in names:
        if os.path.exists(name):
            os.remove(name)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--large", action="store_true", help="also a 512 MiB input")
    parser.add_argument("--runs", type=int, default=15, help="timed rounds per input (at least 15 for the goals)")
    parser.add_argument("--peer-runs", type=int, default=5, help="rounds in which the peer scripts run too")
    parser.add_argument("--start-runs", type=int, default=300, help="rounds of the start-up comparison")
    parser.add_argument("--no-peers", action="store_true", help="leave the peer scripts out")
    parser.add_argument("--binary", default=os.path.join(ROOT, "build", "velshorn"))
    parser.add_argument("--dir", default=os.path.join(ROOT, "build", "bench"))
    args = parser.parse_args()

    os.makedirs(args.dir, exist_ok=True)
    binary = os.path.abspath(args.binary)
    os.chdir(args.dir)  # the program gets relative names, as a user types them
    sizes = [("1 KiB", KIB, "small.ans"), ("64 MiB", 64 * MIB, "medium.ans")]
    if args.large:
        sizes.append(("512 MiB", 512 * MIB, "large.ans"))
    for _, size, name in sizes:
        make_answers(name, size)

    peers = {} if args.no_peers else {
        "mawk": lambda i, n: ["mawk", "-v", "name=" + n, "-f", os.path.join(HERE, "peers", "strip.awk"), i, i],
        "perl": lambda i, n: ["perl", os.path.join(HERE, "peers", "strip.pl"), i, n],
        "python3": lambda i, n: [sys.executable, os.path.join(HERE, "peers", "strip.py"), i, n],
    }
    peers = {k: v for k, v in peers.items() if shutil.which(v("x", "X")[0])}

    print("velshorn benchmark: %s\n%d rounds per input (peers in %d), interleaved; medians"
          % (binary, args.runs, min(args.peer_runs, args.runs) if peers else 0))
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

        times = {k: [] for k in ["floor", "terminal", "redirected"] + list(peers)}
        sent = []
        for round_number in range(args.runs):
            # Every timed writer makes its file afresh: cutting the last
            # run's file would be timed for the program and not for the floor.
            remove_outputs(["floor.out", "term.rpt", "null.rpt"])
            a = run_plain(["cat", name])
            b = run_plain(["cat", name])
            c = run_plain(["head", "-c", str(len(report)), "/dev/zero"], stdout_path="floor.out")
            times["floor"].append(a + b + c)
            t, s = run_in_terminal([binary, name, "term.rpt"])
            times["terminal"].append(t)
            sent.append(s)
            times["redirected"].append(run_plain([binary, name, "null.rpt"]))
            if round_number < args.peer_runs:
                for peer, argv in peers.items():
                    times[peer].append(run_plain(argv(name, upper), stdout_path="peer.rpt"))
        for check in ("term.rpt", "null.rpt"):
            if open(check, "rb").read() != report:
                raise SystemExit("the timed run wrote another report")
        med = {k: statistics.median(v) for k, v in times.items() if v}
        best_peer = min(peers, key=lambda k: med[k]) if peers else None
        rss = max(peak_memory_kib([binary, name, "rss.rpt"]) for _ in range(3))
        results[label] = {"median": med, "rss": rss, "sent": max(sent)}

        print("\n%s input (%d bytes, report %d bytes)" % (label, os.path.getsize(name), len(report)))
        for key, value in med.items():
            print("  %-22s %9.2f ms   %6.2f x floor" % (key, value * 1000, value / med["floor"]))
        if best_peer:
            print("  terminal / best peer (%s): %.3f" % (best_peer, med["terminal"] / med[best_peer]))
        print("  bytes sent to the terminal: %d" % max(sent))
        print("  peak resident memory: %.2f MiB" % (rss / 1024))

    # Start-up: the smallest input against /bin/true and cat of the same file.
    small = sizes[0][2]
    start = {"velshorn": [], "/bin/true": [], "cat": []}
    for _ in range(args.start_runs):
        start["/bin/true"].append(run_plain(["/bin/true"]))
        start["velshorn"].append(run_plain([binary, small, "start.rpt"]))
        start["cat"].append(run_plain(["cat", small]))
    start = {k: statistics.median(v) for k, v in start.items()}
    print("\nstart-up on the 1 KiB input (%d rounds), medians:" % args.start_runs)
    for key, value in start.items():
        print("  %-22s %9.3f ms   %6.2f x /bin/true" % (key, value * 1000, value / start["/bin/true"]))

    large = results["64 MiB"]
    small_result = results["1 KiB"]
    goals = [
        ("terminal / floor, 64 MiB", large["median"]["terminal"] / large["median"]["floor"], GOAL_TERMINAL, "%.2f"),
        ("redirected / floor, 64 MiB", large["median"]["redirected"] / large["median"]["floor"],
         GOAL_REDIRECTED, "%.2f"),
        ("start-up / /bin/true, 1 KiB", start["velshorn"] / start["/bin/true"], GOAL_START_UP, "%.2f"),
        ("peak memory MiB, 64 MiB", large["rss"] / 1024, GOAL_MEMORY_LARGE_MIB, "%.2f"),
        ("peak memory MiB, 1 KiB", small_result["rss"] / 1024, GOAL_MEMORY_SMALL_MIB, "%.2f"),
        ("terminal bytes, 64 MiB", large["sent"], GOAL_TERMINAL_BYTES, "%d"),
        ("terminal bytes, 1 KiB", small_result["sent"], GOAL_TERMINAL_BYTES, "%d"),
    ]
    if args.runs < 15:
        print("\n(fewer than 15 rounds: the goals below are indicative only)")
    print("\ngoals:")
    for name, value, limit, form in goals:
        print("  %-30s %10s   at most %-6s %s" % (name, form % value, form % limit,
                                                    "met" if value <= limit else "NOT MET"))


if __name__ == "__main__":
    main()
