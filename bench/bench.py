#!/usr/bin/env python3
"""make bench: runs relrules and its peers on generated workloads and prints
one table of median wall time, CPU time, peak memory and relrules' ratios.

Three modes:
  peers     relrules (one thread, and two) against sqlite3, DuckDB (1 and 2
            threads) and, for io,
            `LC_ALL=C sort -u` (one thread and the default);
  bounded   (workload "bounded") the 10,000,000-row io, select and join
            databases under a memory budget (--memory, temporary files in
            --tmpdir) against the same runs without one, `sort -u -S` with
            the same budget (io) and DuckDB with memory_limit (join);
  baseline  (--baseline OLD) the built relrules against another relrules
            binary, alone, in pairs; --new-options gives the built one
            options of its own (the same binary as OLD then measures what
            an option costs, --profile say), --within the CPU margin.

--settle MB writes to MB megabytes of fresh memory and frees them before
each run, so that on a virtual machine whose host takes back free memory no
program pays for the host's faults by chance of timing (see settle).

Runs go in rounds: every program once per round, the order reversed every
other round (A B, B A, ...). A ratio is the median over the rounds of the
ratio within each round, so that load changing between rounds hits both sides
of a ratio alike. Every relrules output is compared byte for byte with the
output the generator computed, after every run; so is every sqlite3 and
DuckDB output. A wrong output stops the benchmark.
"""
import argparse
import filecmp
import mmap
import os
import shlex
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TIME = "/usr/bin/time"
WORKLOADS = ["io", "select", "join", "chain5", "chain10", "chain20", "bounded"]
BOUNDED_ROWS = 10_000_000
PEERS = ["sqlite3", "duckdb", "sort"]
# From this many rows on sqlite3 is left out: its join alone takes many
# minutes there (37 to 56 s at 1,000,000 rows, and it grows faster than the
# row count), and one run would give neither a median nor a paired ratio.
SQLITE_MAX_ROWS = 9_999_999


def install_tools(peers, duckdb_dir):
    """Installs what the benchmark needs and the machine lacks: Debian's
    packages with scripts/install-deps, DuckDB's Node client with
    bench/install-duckdb."""
    groups = ["bench"] + (["duckdb"] if "duckdb" in peers else [])
    subprocess.run([os.path.join(HERE, "..", "scripts", "install-deps")] + groups, check=True)
    if "duckdb" in peers:
        subprocess.run([os.path.join(HERE, "install-duckdb"), duckdb_dir], check=True)


def check_peer_order(peers, duckdb_dir):
    """The SQL peers must compare text byte by byte, as relrules does."""
    if "sqlite3" in peers:
        got = subprocess.run(["sqlite3", ":memory:", "SELECT x FROM (SELECT '9' x UNION SELECT '10' UNION "
                              "SELECT 'a' UNION SELECT 'Z') ORDER BY x;"], check=True, capture_output=True).stdout
        if got != b"10\n9\nZ\na\n":
            raise SystemExit("sqlite3 does not order text by bytes: %r" % got)
    if "duckdb" in peers:
        subprocess.run(["node", os.path.join(HERE, "duckdb_run.mjs"), duckdb_dir, "--check-order"], check=True)


def timed(argv, stdin=None, env=None, may_fail=False):
    """Runs argv once under /usr/bin/time; returns (wall seconds, CPU seconds
    (user + system), peak resident MB, system seconds). CPU comes from wait4() on
    /usr/bin/time, whose usage includes the program it waited for, to the
    microsecond (/usr/bin/time prints hundredths only). The peak comes from
    /usr/bin/time (the child's getrusage): a child started by this Python
    process directly would report Python's own size, which the kernel
    carries over into ru_maxrss across exec."""
    fin = open(stdin, "rb") if stdin else subprocess.DEVNULL
    tf = os.path.join(os.environ.get("TMPDIR", "/tmp"), "relrules-bench-time.%d" % os.getpid())
    try:
        t0 = time.perf_counter()
        p = subprocess.Popen([TIME, "-f", "%M", "-o", tf] + argv, stdin=fin, stdout=subprocess.DEVNULL, env=env)
        _, status, usage = os.wait4(p.pid, 0)
        wall = time.perf_counter() - t0
        p.returncode = rc = os.waitstatus_to_exitcode(status)
    finally:
        if stdin:
            fin.close()
    if rc != 0:
        os.remove(tf)
        if may_fail:
            return None
        raise SystemExit("%s exited with status %d" % (" ".join(argv), rc))
    with open(tf) as f:
        peak_kb = f.read().split()[-1]
    os.remove(tf)
    return wall, usage.ru_utime + usage.ru_stime, int(peak_kb) / 1024.0, usage.ru_stime


def generate(generator, workload, n, d):
    """Writes workload's files for n rows into d with the generator
    (bench/gen.cpp, built as relrules_benchgen)."""
    subprocess.run([generator, workload, str(n), d], check=True)


def prepare(generator, workload, n, root):
    d = os.path.join(root, "%s-%d" % (workload, n))
    stamp = os.path.join(d, "stamp")
    want = "%s %d %s\n" % (workload, n, gen_version())
    if os.path.exists(stamp) and open(stamp).read() == want:
        return d
    print("generating %s with %d rows ..." % (workload, n), flush=True)
    started = time.monotonic()
    generate(generator, workload, n, d)
    print("  took %.1f s" % (time.monotonic() - started), flush=True)
    with open(stamp, "w") as f:
        f.write(want)
    return d


def gen_version():
    """The generator's source: data generated by another version is made again."""
    import hashlib
    return hashlib.sha1(open(os.path.join(HERE, "gen.cpp"), "rb").read()).hexdigest()[:12]


def same_bytes(paths, want):
    """Whether the files in paths, one after the other, hold exactly the bytes of want."""
    chunk = 1 << 20
    with open(want, "rb") as w:
        for p in paths:
            with open(p, "rb") as f:
                while True:
                    got = f.read(chunk)
                    if not got:
                        break
                    if w.read(len(got)) != got:
                        return False
        return w.read(1) == b""


class program:
    """One program of a round: how to run it, and how to check what it wrote
    (outputs: the files it writes, in order; want: the file they must match)."""

    def __init__(self, name, argv, stdin=None, env=None, outputs=(), want=None, outglob=None, may_fail=False):
        self.name, self.argv, self.stdin, self.env = name, argv, stdin, env
        self.outputs, self.want, self.outglob = list(outputs), want, outglob
        self.may_fail, self.failed = may_fail, False  # a peer that may fail is reported, not fatal

    def files(self):
        if self.outglob is None:
            return self.outputs
        d, prefix = self.outglob
        return sorted((os.path.join(d, f) for f in os.listdir(d) if f.startswith(prefix)),
                      key=lambda p: int(p.rsplit(".", 2)[-2]))

    def clean(self):
        for p in self.files():
            if os.path.exists(p):
                os.remove(p)

    def run(self):
        self.clean()
        if self.failed:
            return None
        t = timed(self.argv, self.stdin, self.env, self.may_fail)
        if t is None:
            self.failed = True
            self.clean()
            return None
        if self.want is not None:
            files = self.files()
            if not files or not all(map(os.path.exists, files)) or not same_bytes(files, self.want):
                raise SystemExit("WRONG OUTPUT: %s wrote %s, which differs from %s"
                                 % (self.name, " + ".join(files) or "nothing", self.want))
        self.clean()
        return t


def relrules_program(name, binary, d, tag, options=()):
    out = os.path.join(d, "out-" + tag)
    return program(name, [binary, *options, os.path.join(d, "database"), out], outputs=[out],
                   want=os.path.join(d, "expected"))


def peer_programs(workload, n, d, peers, duckdb_dir):
    progs = []
    want = os.path.join(d, "peer-expected")
    if "sqlite3" in peers and n <= SQLITE_MAX_ROWS:
        progs.append(program("sqlite3", ["sqlite3", ":memory:"], stdin=os.path.join(d, "query.sql"),
                             outputs=[os.path.join(d, "sqlite-out.txt")], want=want))
    if "duckdb" in peers:
        for threads in (1, 2):
            prefix = "duckdb%d-out" % threads
            progs.append(program("duckdb %d thread%s" % (threads, "s" if threads > 1 else ""),
                                 ["node", os.path.join(HERE, "duckdb_run.mjs"), duckdb_dir, str(threads),
                                  os.path.join(d, "duckdb.json"), os.path.join(d, prefix)],
                                 want=want, outglob=(d, prefix + ".")))
    if "sort" in peers and workload == "io":
        rows = os.path.join(d, "rows.txt")
        out = os.path.join(d, "sort-out")
        cenv = dict(os.environ, LC_ALL="C")
        progs.append(program("sort -u --parallel=1", ["sort", "-u", "--parallel=1", rows, "-o", out], env=cenv,
                             outputs=[out]))
        progs.append(program("sort -u (default)", ["sort", "-u", rows, "-o", out], env=cenv, outputs=[out]))
    return progs


def settle(mb):
    """Writes to mb MB of fresh memory and frees it. On a virtual machine whose
    host takes back the guest's free memory, the next program then gets pages
    the host still backs, instead of paying for the host's faults in its own
    system time, more or less of it by chance of timing."""
    if mb <= 0:
        return
    # Huge pages: pages freed from them serve any later fault, while small
    # pages freed do not come together again in time to serve huge ones.
    page = os.sysconf("SC_PAGESIZE")
    buf = mmap.mmap(-1, mb << 20, flags=mmap.MAP_PRIVATE | mmap.MAP_ANONYMOUS)
    if hasattr(mmap, "MADV_HUGEPAGE"):
        buf.madvise(mmap.MADV_HUGEPAGE)
    buf[::page] = b"\1" * len(range(0, len(buf), page))
    buf.close()


def rounds(progs, reps, limit, settlemb=0):
    """Runs reps rounds; program i takes part in the first limit[i] only,
    each run after settle(settlemb). Returns per program a list of (wall,
    cpu, peak, sys) indexed by round, None where it sat out."""
    runs = [[None] * reps for _ in progs]
    for r in range(reps):
        order = list(range(len(progs)))
        if r % 2:
            order.reverse()
        for i in order:
            if r < limit[i]:
                settle(settlemb)
                runs[i][r] = progs[i].run()
    return runs


def paired_ratio(a, b, k):
    """Median over the rounds where both ran of a[round][k] / b[round][k]."""
    ratios = [x[k] / y[k] for x, y in zip(a, b) if x is not None and y is not None and y[k] > 0]
    return statistics.median(ratios) if ratios else None


def med(runs, k):
    return statistics.median(x[k] for x in runs if x is not None)


def table(head, rows):
    widths = [max(len(h), *(len(r[i]) for r in rows)) for i, h in enumerate(head)]
    line = lambda cells: "| " + " | ".join(c.ljust(wd) for c, wd in zip(cells, widths)) + " |"
    print()
    print(line(head))
    print("|" + "|".join("-" * (wd + 2) for wd in widths) + "|")
    for r in rows:
        print(line(r))


def fmt(x, f="%.3f"):
    return "" if x is None else f % x


def peers_mode(args, sizes, workloads, peers):
    results = []  # (workload, n, dbsize, name, runs, relrules' runs)
    for n in sizes:
        if "sqlite3" in peers and n > SQLITE_MAX_ROWS:
            print("sqlite3 left out at %d rows (its join takes many minutes there)" % n, flush=True)
        for w in workloads:
            d = prepare(args.gen, w, n, args.data)
            dbsize = os.path.getsize(os.path.join(d, "database"))
            progs = [relrules_program("relrules", args.relrules, d, "relrules", ["--threads", "1"])]
            # The same binary on both cores, as a peer: its ratios show what
            # the second thread buys.
            progs.append(relrules_program("relrules --threads 2", args.relrules, d, "relrules2",
                                          ["--threads", "2"]))
            progs += peer_programs(w, n, d, peers, args.duckdb_dir)
            peerreps = args.peer_reps_big if (args.peer_reps_big and n >= 1_000_000) else args.reps
            limit = [args.reps] + [peerreps] * (len(progs) - 1)
            runs = rounds(progs, max(limit), limit, args.settle)
            for p, r in zip(progs, runs):
                results.append((w, n, dbsize, p.name, [x for x in r if x is not None], r, runs[0]))
            print("  done %s %d: %s" % (w, n, ", ".join(
                "%s %.3f s (cpu %.3f s, %.1f MB)" % (p.name, med(r, 0), med(r, 1), max(x[2] for x in r if x))
                for p, r in zip(progs, runs))), flush=True)
    rr = {(w, n): med(runs, 0) for w, n, _, name, runs, _, _ in results if name == "relrules"}
    head = ["workload", "rows", "db MB", "program", "runs", "wall s", "min s", "cpu s", "sys s", "peak MB", "peak/db",
            "wall ratio", "cpu ratio", "note"]
    rows = []
    for w, n, dbsize, name, runs, byround, rrounds in results:
        wall, cpu = med(runs, 0), med(runs, 1)
        peak = max(x[2] for x in runs)
        note = ""
        if name == "relrules" and w.startswith("chain"):
            k = int(w[5:])
            note = "%.1f ms/rule" % (1000 * wall / k)
            prev = {"chain10": "chain5", "chain20": "chain10"}.get(w)
            if prev and (prev, n) in rr:
                kp = int(prev[5:])
                note += ", marginal %.1f ms/rule" % (1000 * (wall - rr[(prev, n)]) / (k - kp))
        own = name == "relrules"
        rows.append([w, str(n), "%.1f" % (dbsize / 1e6), name, str(len(runs)), "%.3f" % wall,
                     "%.3f" % min(x[0] for x in runs), "%.3f" % cpu, "%.3f" % med(runs, 3), "%.1f" % peak,
                     "%.2f" % (peak * 1024 * 1024 / dbsize),
                     "" if own else fmt(paired_ratio(rrounds, byround, 0)),
                     "" if own else fmt(paired_ratio(rrounds, byround, 1)), note])
    table(head, rows)
    print("\nrelrules: with --threads 1; relrules --threads 2: the same binary on two threads, as a peer.")
    print("wall s, min s: median and least wall time over the runs, the whole process (DuckDB: Node's\n"
          "start-up included); cpu s: median user + system time; sys s: median system time (page faults,\n"
          "the kernel's clearing of fresh pages, reads and writes); peak MB: largest maximum resident set size\n"
          "(/usr/bin/time); peak/db: peak over the database file's size;\n"
          "wall ratio, cpu ratio: relrules' time over the peer's, median of the ratios within each round\n"
          "(below 1: relrules is faster); cpu ratio is the steadier one on a loaded machine.")
    print("Every output of relrules, sqlite3 and DuckDB was compared byte for byte with the generator's.")


def tempbytes(argv, outfile):
    """Runs argv once as a direct child and returns the bytes it wrote to
    temporary files: all it wrote (wchar of /proc/PID/io, read before the
    child is reaped) less the output file and standard output. The spill
    volume does not depend on timing, so one run tells it."""
    console = outfile + ".console"
    with open(console, "wb") as out:
        p = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=out)
        os.waitid(os.P_PID, p.pid, os.WEXITED | os.WNOWAIT)
        with open("/proc/%d/io" % p.pid) as f:
            wchar = int(next(line for line in f if line.startswith("wchar:")).split()[1])
        p.wait()
    if p.returncode != 0:
        raise SystemExit("%s exited with status %d" % (" ".join(argv), p.returncode))
    written = os.path.getsize(outfile) + os.path.getsize(console)
    os.remove(console)
    os.remove(outfile)
    return wchar - written


def bounded_mode(args, peers):
    tmp = os.path.abspath(args.tmpdir or os.path.join(args.data, "tmp"))
    os.makedirs(tmp, exist_ok=True)
    mb = args.memory.rstrip("Mm")
    head = ["workload", "program", "runs", "wall s", "min s", "cpu s", "peak MB", "temp MB", "bounded/this wall",
            "bounded/this cpu"]
    rows = []
    for w in ("io", "select", "join"):
        d = prepare(args.gen, w, BOUNDED_ROWS, args.data)
        bounded = ["--memory", args.memory, "--tmpdir", tmp]
        progs = [relrules_program("relrules --memory " + args.memory, args.relrules, d, "bounded", bounded),
                 relrules_program("relrules, no limit", args.relrules, d, "free")]
        if w == "io" and "sort" in peers:
            out = os.path.join(d, "sort-out")
            progs.append(program("sort -u -S " + args.memory,
                                 ["sort", "-u", "-S", args.memory, "-T", tmp, os.path.join(d, "rows.txt"), "-o", out],
                                 env=dict(os.environ, LC_ALL="C"), outputs=[out]))
        if w == "join" and "duckdb" in peers:
            prefix = "duckdbmem-out"
            progs.append(program("duckdb 2 threads, memory_limit %sMB" % mb,
                                 ["node", os.path.join(HERE, "duckdb_run.mjs"), args.duckdb_dir, "2",
                                  os.path.join(d, "duckdb.json"), os.path.join(d, prefix), mb + "MB", tmp],
                                 want=os.path.join(d, "peer-expected"), outglob=(d, prefix + "."), may_fail=True))
        runs = rounds(progs, args.reps, [args.reps] * len(progs), args.settle)
        out = os.path.join(d, "out-tempbytes")
        spilled = tempbytes([args.relrules, *bounded, os.path.join(d, "database"), out], out)
        for p, r in zip(progs, runs):
            own = p is progs[0]
            ok = [x for x in r if x is not None]
            if not ok:
                rows.append([w, p.name, "0", "failed", "", "", "", "", "", ""])
                continue
            rows.append([w, p.name, str(len(ok)), fmt(med(ok, 0)), fmt(min(x[0] for x in ok)), fmt(med(ok, 1)),
                         "%.1f" % max(x[2] for x in ok), "%.1f" % (spilled / 1e6) if own else "",
                         "" if own else fmt(paired_ratio(runs[0], r, 0)),
                         "" if own else fmt(paired_ratio(runs[0], r, 1))])
        print("  done bounded %s: %s" % (w, ", ".join(
            "%s %s" % (p.name, "failed" if p.failed else "%.3f s (%.1f MB)" % (med(r, 0), max(x[2] for x in r if x)))
            for p, r in zip(progs, runs))), flush=True)
    table(head, rows)
    print("\n%d rows; relrules at its default thread count; temporary files in %s; a peer that failed\n"
          "(DuckDB running out of its memory_limit, say) is shown as failed.\n"
          "temp MB: bytes relrules wrote to temporary files (one extra run); bounded/this: the bounded\n"
          "relrules' time over this program's, median of the ratios within each round." % (BOUNDED_ROWS, tmp))


def baseline_mode(args, sizes, workloads):
    head = ["workload", "rows", "pairs", "new wall s", "new cpu s", "new sys s", "new MB", "old wall s", "old cpu s",
            "old sys s", "old MB",
            "wall ratio", "cpu ratio", "cpu within %g%%" % args.within]
    rows = []
    verdicts = []
    for n in sizes:
        for w in workloads:
            d = prepare(args.gen, w, n, args.data)
            options = [o.replace("{dir}", d) for o in shlex.split(args.new_options)]
            progs = [relrules_program("new", args.relrules, d, "new", options),
                     relrules_program("old", args.baseline, d, "old")]
            new, old = rounds(progs, args.reps, [args.reps, args.reps], args.settle)
            within = med(new, 1) <= (1 + args.within / 100) * med(old, 1)
            verdicts.append(within)
            rows.append([w, str(n), str(args.reps), fmt(med(new, 0)), fmt(med(new, 1)), fmt(med(new, 3)),
                         "%.1f" % max(x[2] for x in new), fmt(med(old, 0)), fmt(med(old, 1)), fmt(med(old, 3)),
                         "%.1f" % max(x[2] for x in old), fmt(paired_ratio(new, old, 0)),
                         fmt(paired_ratio(new, old, 1)), "yes" if within else "NO"])
            print("  done %s %d: new %.3f s (cpu %.3f s), old %.3f s (cpu %.3f s)"
                  % (w, n, med(new, 0), med(new, 1), med(old, 0), med(old, 1)), flush=True)
    print("\nnew: %s %s\nold: %s" % (args.relrules, args.new_options, args.baseline))
    table(head, rows)
    print("\nwall s, cpu s, sys s: medians over the runs (cpu: user + system; sys: system alone); MB: largest\n"
          "peak resident size;\n"
          "wall ratio, cpu ratio: new over old, median of the ratios within each pair (below 1: new is\n"
          "faster); cpu within %g%%: new median cpu s <= %.2f x old median cpu s."
          % (args.within, 1 + args.within / 100))
    print("Both binaries' outputs were compared byte for byte with the generator's after every run.")
    print(verdict(verdicts, args.within))


def verdict(within, percent=5):
    """The closing line of the baseline mode, from one flag per workload."""
    if all(within):
        return "verdict: new median CPU within %g%% of old on every workload" % percent
    return "verdict: new median CPU MORE than %g%% above old on %d of %d workloads" % (
        percent, within.count(False), len(within))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--relrules", required=True)
    ap.add_argument("--baseline", default="", help="another relrules binary: compare the two, in pairs, alone")
    ap.add_argument("--new-options", default="",
                    help="with --baseline: options for the built relrules only ({dir}: the workload's folder)")
    ap.add_argument("--within", type=float, default=5,
                    help="with --baseline: the CPU margin of the verdict, in percent (default 5)")
    ap.add_argument("--sizes", default=None, help="row counts (default: 100000 1000000; with --baseline 1000000)")
    ap.add_argument("--workloads", default=None, help="default: all; with --baseline: io select join")
    ap.add_argument("--reps", type=int, default=None, help="rounds (default 5; with --baseline 11 pairs)")
    ap.add_argument("--peer-reps-big", type=int, default=0,
                    help="rounds the peers take part in at 1,000,000 rows and more (default: --reps)")
    ap.add_argument("--peers", default="all",
                    help="'all', 'none' (relrules alone), or some of: " + " ".join(PEERS))
    ap.add_argument("--data", default="build/bench-data")
    ap.add_argument("--memory", default="64M", help="the budget of the bounded workload")
    ap.add_argument("--tmpdir", default=None, help="temporary files of the bounded workload (default: tmp in --data)")
    ap.add_argument("--duckdb-dir", default=None,
                    help="where bench/install-duckdb puts DuckDB (default: duckdb beside --data)")
    ap.add_argument("--settle", type=int, default=0, metavar="MB",
                    help="before each run, write to MB MB of fresh memory and free it (see settle)")
    ap.add_argument("--gen", default=None,
                    help="the workload generator, relrules_benchgen (default: beside --relrules)")
    args = ap.parse_args()
    if args.gen is None:
        args.gen = os.path.join(os.path.dirname(os.path.abspath(args.relrules)), "relrules_benchgen")
    if not os.access(args.gen, os.X_OK):
        raise SystemExit("workload generator %s is not an executable" % args.gen)
    base = bool(args.baseline)
    args.sizes = args.sizes or ("1000000" if base else "100000 1000000")
    args.workloads = args.workloads or ("io select join" if base else " ".join(WORKLOADS))
    args.reps = args.reps or (11 if base else 5)
    if args.duckdb_dir is None:
        args.duckdb_dir = os.path.join(os.path.dirname(os.path.abspath(args.data)), "duckdb")
    sizes = [int(s) for s in args.sizes.replace(",", " ").split()]
    workloads = args.workloads.split()
    for w in workloads:
        if w not in WORKLOADS:
            raise SystemExit("unknown workload %s (known: %s)" % (w, " ".join(WORKLOADS)))
    if base:
        if not os.access(args.baseline, os.X_OK):
            raise SystemExit("baseline %s is not an executable" % args.baseline)
        install_tools([], args.duckdb_dir)
        baseline_mode(args, sizes, workloads)
        return
    peers = PEERS if args.peers == "all" else [] if args.peers == "none" else args.peers.replace(",", " ").split()
    for p in peers:
        if p not in PEERS:
            raise SystemExit("unknown peer %s (known: %s)" % (p, " ".join(PEERS)))
    install_tools(peers, args.duckdb_dir)
    check_peer_order(peers, args.duckdb_dir)
    if [w for w in workloads if w != "bounded"]:
        peers_mode(args, sizes, [w for w in workloads if w != "bounded"], peers)
    if "bounded" in workloads:
        bounded_mode(args, peers)


if __name__ == "__main__":
    main()
