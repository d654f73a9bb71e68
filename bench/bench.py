#!/usr/bin/env python3
"""make bench: runs relrules and its peers on generated workloads and prints
one table of median wall time, peak memory and relrules' time ratio.

Every relrules run is checked against the output the generator computed; a
wrong output stops the benchmark. Runs alternate between the programs.
"""
import argparse
import filecmp
import os
import shutil
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gen  # noqa: E402

TIME = "/usr/bin/time"
WORKLOADS = ["io", "select", "join", "chain5", "chain10", "chain20"]


def ensure_tools(peers):
    """Installs, with scripts/install-deps, what the benchmark needs and the machine lacks (the
    group bench holds sqlite3 for the peers too)."""
    script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scripts", "install-deps")
    subprocess.run([script, "bench"], check=True)


def timed(argv, stdin=None, env=None):
    """Runs argv once under /usr/bin/time; returns (wall seconds, CPU seconds
    (user + system), peak resident MB). The peak comes from /usr/bin/time (the child's getrusage): a child
    started by this Python process directly would report Python's own size,
    which the kernel carries over into ru_maxrss across exec."""
    fin = open(stdin, "rb") if stdin else subprocess.DEVNULL
    tf = os.path.join(os.environ.get("TMPDIR", "/tmp"), "relrules-bench-time.%d" % os.getpid())
    try:
        t0 = time.perf_counter()
        rc = subprocess.call([TIME, "-f", "%U %S %M", "-o", tf] + argv, stdin=fin, stdout=subprocess.DEVNULL, env=env)
        wall = time.perf_counter() - t0
    finally:
        if stdin:
            fin.close()
    if rc != 0:
        raise SystemExit("%s exited with status %d" % (" ".join(argv), rc))
    with open(tf) as f:
        user, system, peak_kb = f.read().split()[-3:]
    os.remove(tf)
    return wall, float(user) + float(system), int(peak_kb) / 1024.0


def prepare(workload, n, root):
    d = os.path.join(root, "%s-%d" % (workload, n))
    stamp = os.path.join(d, "stamp")
    want = "%s %d %s\n" % (workload, n, gen_version())
    if os.path.exists(stamp) and open(stamp).read() == want:
        return d
    print("generating %s with %d rows ..." % (workload, n), flush=True)
    # in a child process, so that this process stays small
    subprocess.run([sys.executable, gen.__file__, workload, str(n), d], check=True)
    with open(stamp, "w") as f:
        f.write(want)
    return d


def gen_version():
    import hashlib
    return hashlib.sha1(open(gen.__file__, "rb").read()).hexdigest()[:12]


def programs(workload, d, relrules):
    out = os.path.join(d, "relrules-out")
    progs = [("relrules", dict(argv=[relrules, os.path.join(d, "database"), out]), out)]
    progs.append(("sqlite3", dict(argv=["sqlite3", ":memory:"], stdin=os.path.join(d, "query.sql")), None))
    if workload == "io":
        rows = os.path.join(d, "rows.txt")
        cenv = dict(os.environ, LC_ALL="C")
        progs.append(("sort -u --parallel=1", dict(argv=["sort", "-u", "--parallel=1", rows, "-o", os.path.join(d, "sort-out")], env=cenv), None))
        progs.append(("sort -u (default)", dict(argv=["sort", "-u", rows, "-o", os.path.join(d, "sort-out")], env=cenv), None))
    return progs


def check_relrules(d, out):
    if not filecmp.cmp(out, os.path.join(d, "expected"), shallow=False):
        raise SystemExit("WRONG OUTPUT: relrules wrote %s, which differs from %s" % (out, os.path.join(d, "expected")))


def check_sqlite(d):
    got = sum(1 for _ in open(os.path.join(d, "sqlite-out.txt"), "rb"))
    want = int(open(os.path.join(d, "sqlite-rows")).read())
    if got != want:
        raise SystemExit("sqlite3 wrote %d rows, expected %d (%s)" % (got, want, d))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--relrules", required=True)
    ap.add_argument("--sizes", default="100000 1000000")
    ap.add_argument("--workloads", default=" ".join(WORKLOADS))
    ap.add_argument("--reps", type=int, default=5)
    ap.add_argument("--peer-reps-big", type=int, default=0,
                    help="repetitions of the peers at 1,000,000 rows and more (default: --reps)")
    ap.add_argument("--peers", default="all", help="'all' or 'none' (relrules alone, for large sizes)")
    ap.add_argument("--data", default="build/bench-data")
    args = ap.parse_args()
    ensure_tools(args.peers == "all")
    sizes = [int(s) for s in args.sizes.replace(",", " ").split()]
    results = []  # (workload, n, dbsize, name, times, mems)
    for n in sizes:
        for w in args.workloads.split():
            d = prepare(w, n, args.data)
            dbsize = os.path.getsize(os.path.join(d, "database"))
            progs = programs(w, d, args.relrules)
            if args.peers == "none":
                progs = progs[:1]
            times = {name: [] for name, _, _ in progs}
            cpus = {name: [] for name, _, _ in progs}
            mems = {name: [] for name, _, _ in progs}
            reps = args.reps
            peerreps = args.peer_reps_big if (args.peer_reps_big and n >= 1_000_000) else reps
            for rep in range(max(reps, peerreps)):
                order = progs if rep % 2 == 0 else list(reversed(progs))
                for name, command, out in order:
                    if name != "relrules" and rep >= peerreps:
                        continue
                    if name == "relrules" and rep >= reps:
                        continue
                    t, c, m = timed(command["argv"], command.get("stdin"), command.get("env"))
                    if out:
                        check_relrules(d, out)
                        os.remove(out)
                    if name == "sqlite3" and rep == 0:
                        check_sqlite(d)
                    times[name].append(t)
                    cpus[name].append(c)
                    mems[name].append(m)
            for name, _, _ in progs:
                results.append((w, n, dbsize, name, times[name], cpus[name], mems[name]))
            print("  done %s %d: %s" % (w, n, ", ".join(
                "%s %.3f s (cpu %.3f s, %.1f MB)" % (name, statistics.median(times[name]), statistics.median(cpus[name]),
                                                     max(mems[name])) for name, _, _ in progs)), flush=True)
    report(results)


def report(results):
    rr = {(w, n): statistics.median(t) for w, n, _, name, t, _, _ in results if name == "relrules"}
    rc = {(w, n): statistics.median(c) for w, n, _, name, _, c, _ in results if name == "relrules"}
    head = ["workload", "rows", "db MB", "program", "runs", "median s", "min s", "cpu s", "peak MB", "peak/db",
            "relrules/peer", "cpu ratio", "note"]
    rows = []
    for w, n, dbsize, name, t, c, m in results:
        med = statistics.median(t)
        cpu = statistics.median(c)
        note = ""
        if name == "relrules" and w.startswith("chain"):
            k = int(w[5:])
            note = "%.1f ms/rule" % (1000 * med / k)
            prev = {"chain10": "chain5", "chain20": "chain10"}.get(w)
            if prev and (prev, n) in rr:
                kp = int(prev[5:])
                note += ", marginal %.1f ms/rule" % (1000 * (med - rr[(prev, n)]) / (k - kp))
        rows.append([w, str(n), "%.1f" % (dbsize / 1e6), name, str(len(t)), "%.3f" % med, "%.3f" % min(t),
                     "%.3f" % cpu, "%.1f" % max(m), "%.2f" % (max(m) * 1024 * 1024 / dbsize),
                     "" if name == "relrules" else "%.3f" % (rr[(w, n)] / med),
                     "" if name == "relrules" or cpu < 0.005 else "%.3f" % (rc[(w, n)] / cpu), note])
    widths = [max(len(h), *(len(r[i]) for r in rows)) for i, h in enumerate(head)]
    line = lambda cells: "| " + " | ".join(c.ljust(wd) for c, wd in zip(cells, widths)) + " |"
    print()
    print(line(head))
    print("|" + "|".join("-" * (wd + 2) for wd in widths) + "|")
    for r in rows:
        print(line(r))
    print("\nmedian s, min s: wall time over the runs; cpu s: median user + system time; peak MB: largest\n"
          "maximum resident set size of the child (/usr/bin/time); peak/db: peak over the database file's size;\n"
          "relrules/peer: relrules' median wall time over the peer's (below 1: relrules is faster);\n"
          "cpu ratio: the same for cpu s (steadier than wall time on a loaded machine).")
    print("relrules' output file was compared byte for byte with the generator's expected output after every run.")


if __name__ == "__main__":
    main()
