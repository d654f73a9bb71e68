#!/usr/bin/env python3
"""Tests of the benchmark's own machinery: the generator's expected outputs for
the SQL peers, the output checks, the pairing of runs and the ratios.

    python3 bench/test_bench.py        (ctest runs it as bench_tools)

The sqlite3 and DuckDB cases run when the tool is there (DuckDB: installed by
bench/install-duckdb into RELRULES_DUCKDB_DIR, default build-bench/duckdb) and
are skipped otherwise.
"""
import json
import os
import resource
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import bench  # noqa: E402

# The workload generator (ctest passes the one it built).
GENERATOR = os.environ.get("RELRULES_BENCHGEN", os.path.join(HERE, "..", "build", "relrules_benchgen"))

SMALL = ["io", "select", "join", "chain5"]
DUCKDB_DIR = os.environ.get("RELRULES_DUCKDB_DIR", os.path.join(HERE, "..", "build-bench", "duckdb"))


def read(path):
    with open(path, "rb") as f:
        return f.read()


class workdir(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="relrules-bench-test-")

    def tearDown(self):
        shutil.rmtree(self.tmp)

    def generate(self, workload, n=400):
        d = os.path.join(self.tmp, workload)
        bench.generate(GENERATOR, workload, n, d)
        return d


def final_section_as_csv(expected, nrels):
    """The last nrels relations of relrules' expected output, as an SQL peer
    writes them: rows only, no header, no quotes."""
    blocks = expected.split(b"\n\n")
    assert blocks[-1] == b"", blocks[-1][:80]
    lines = []
    for block in blocks[-1 - nrels:-1]:
        lines += [ln.replace(b"'", b"") for ln in block.split(b"\n")[1:]]
    return b"".join(ln + b"\n" for ln in lines)


class GeneratorTest(workdir):
    def test_peer_expected_matches_relrules_expected_output(self):
        for w in SMALL:
            d = self.generate(w)
            plan = json.loads(read(os.path.join(d, "duckdb.json")))
            written = sum(1 for s in plan["steps"] if s["out"])
            want = final_section_as_csv(read(os.path.join(d, "expected")), written)
            self.assertEqual(read(os.path.join(d, "peer-expected")), want, w)

    @unittest.skipUnless(os.environ.get("RELRULES_BINARY"), "needs RELRULES_BINARY")
    def test_relrules_writes_what_the_generator_expects(self):
        for w in SMALL:
            d = self.generate(w, 3000)
            out = os.path.join(d, "out")
            subprocess.run([os.environ["RELRULES_BINARY"], os.path.join(d, "database"), out],
                           check=True, stdout=subprocess.DEVNULL)
            self.assertTrue(bench.same_bytes([out], os.path.join(d, "expected")), w)

    def test_same_seed_same_files_other_size_other_rows(self):
        a, b = self.generate("join", 500), os.path.join(self.tmp, "again")
        bench.generate(GENERATOR, "join", 500, b)
        for f in ("database", "expected", "peer-expected", "duckdb.json"):
            self.assertEqual(read(os.path.join(a, f)), read(os.path.join(b, f)), f)
        c = os.path.join(self.tmp, "other")
        bench.generate(GENERATOR, "join", 501, c)
        self.assertNotEqual(read(os.path.join(a, "r.csv"))[:200], read(os.path.join(c, "r.csv"))[:200])

    def test_bad_arguments_are_refused(self):
        for argv in (["nosuch", "10"], ["io", "0"], ["io", "ten"], ["chainx", "10"], ["io"]):
            with self.subTest(argv=argv):
                r = subprocess.run([GENERATOR, *argv, os.path.join(self.tmp, "bad")],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
                self.assertEqual(r.returncode, 2, argv)
                self.assertTrue(r.stderr.startswith(b"relrules_benchgen: ") or b"usage" in r.stderr)

    def test_peer_expected_starts_with_the_input_sorted_by_bytes_and_distinct(self):
        d = self.generate("io", 2000)
        csv = read(os.path.join(d, "e.csv")).split(b"\n")[1:-1]  # no header
        self.assertEqual(len(csv), 2000)
        distinct = set(csv)
        self.assertLess(len(distinct), 2000)  # about 10% of the rows repeat
        lines = read(os.path.join(d, "peer-expected")).split(b"\n")[:len(distinct)]
        self.assertEqual(set(lines), distinct)
        self.assertEqual(lines, sorted(lines))
        # numbers compare as text: somewhere a longer number sorts before a shorter one
        xs = [ln.split(b",")[0] for ln in lines]
        self.assertTrue(any(len(a) > len(b) for a, b in zip(xs, xs[1:])))

    def test_plan_names_existing_files_and_writes_every_relation(self):
        d = self.generate("chain5")
        plan = json.loads(read(os.path.join(d, "duckdb.json")))
        self.assertEqual([t["name"] for t in plan["tables"]], ["p", "s", "t"])
        for t in plan["tables"]:
            self.assertTrue(os.path.exists(os.path.join(d, t["csv"])))
        self.assertEqual(sum(1 for s in plan["steps"] if s["out"]), 3 + 5)
        self.assertFalse(any(s["sql"].endswith(";") for s in plan["steps"]))


class CheckTest(workdir):
    def write(self, name, data):
        p = os.path.join(self.tmp, name)
        with open(p, "wb") as f:
            f.write(data)
        return p

    def test_same_bytes_over_several_files(self):
        want = self.write("want", b"a,1\nb,2\nc,3\n")
        a = self.write("a", b"a,1\nb")
        b = self.write("b", b",2\nc,3\n")
        self.assertTrue(bench.same_bytes([a, b], want))
        self.assertFalse(bench.same_bytes([a], want))  # too short
        self.assertFalse(bench.same_bytes([a, b, a], want))  # too long
        self.assertFalse(bench.same_bytes([b, a], want))  # out of order
        self.assertTrue(bench.same_bytes([self.write("e", b"")], self.write("we", b"")))

    @unittest.skipUnless(os.path.exists(bench.TIME), "needs /usr/bin/time")
    def test_a_wrong_output_stops_the_run(self):
        want = self.write("want", b"x\n")
        out = os.path.join(self.tmp, "out")
        good = bench.program("good", ["sh", "-c", 'printf "x\\n" > "$0"', out], outputs=[out], want=want)
        wall, cpu, peak, system = good.run()
        self.assertGreater(wall, 0)
        self.assertGreaterEqual(cpu, system)
        self.assertGreaterEqual(system, 0)
        self.assertGreater(peak, 0)
        self.assertFalse(os.path.exists(out))  # removed after the check
        bad = bench.program("bad", ["sh", "-c", 'printf "y\\n" > "$0"', out], outputs=[out], want=want)
        with self.assertRaises(SystemExit) as e:
            bad.run()
        self.assertIn("WRONG OUTPUT", str(e.exception))
        silent = bench.program("silent", ["true"], outputs=[out], want=want)
        with self.assertRaises(SystemExit):
            silent.run()

    @unittest.skipUnless(os.path.exists(bench.TIME), "needs /usr/bin/time")
    def test_a_failing_program_stops_the_run(self):
        with self.assertRaises(SystemExit) as e:
            bench.program("fails", ["sh", "-c", "exit 3"]).run()
        self.assertIn("status 3", str(e.exception))


class fake:
    def __init__(self, name, log, times):
        self.name, self.log, self.times = name, log, list(times)

    def run(self):
        self.log.append(self.name)
        t = self.times.pop(0)
        return (t, t / 2, 1.0)


class PairingTest(unittest.TestCase):
    def test_rounds_alternate_the_order_and_respect_limits(self):
        log = []
        progs = [fake("A", log, [1] * 4), fake("B", log, [1] * 4), fake("C", log, [1] * 2)]
        runs = bench.rounds(progs, 4, [4, 4, 2])
        self.assertEqual(log, ["A", "B", "C", "C", "B", "A", "A", "B", "B", "A"])
        self.assertEqual([r is None for r in runs[2]], [False, False, True, True])

    def test_ratio_is_the_median_of_ratios_within_rounds(self):
        # Load doubles both runs of round 2: the paired ratio stays 0.5, the
        # ratio of the medians would not.
        a = [(1.0, 0.5, 1), (4.0, 2.0, 1), (1.0, 0.5, 1)]
        b = [(2.0, 1.0, 1), (8.0, 4.0, 1), (2.0, 1.0, 1)]
        self.assertAlmostEqual(bench.paired_ratio(a, b, 0), 0.5)
        self.assertAlmostEqual(bench.paired_ratio(a, b, 1), 0.5)
        a = [(1.0, 1.0, 1), (1.0, 1.0, 1), (1.0, 1.0, 1)]
        b = [(1.0, 1.0, 1), (4.0, 4.0, 1), (10.0, 10.0, 1)]
        self.assertAlmostEqual(bench.paired_ratio(a, b, 0), 0.25)
        self.assertAlmostEqual(bench.paired_ratio(a, [b[0], None, None], 0), 1.0)
        self.assertIsNone(bench.paired_ratio(a, [None, None, None], 0))

    def test_each_run_follows_a_settle_of_the_memory_asked_for(self):
        log, asked = [], []
        progs = [fake("A", log, [1] * 2), fake("B", log, [1] * 2)]
        settle = bench.settle
        bench.settle = lambda mb: (asked.append(mb), log.append("settle"))
        try:
            bench.rounds(progs, 2, [2, 2], 8)
        finally:
            bench.settle = settle
        self.assertEqual(log, ["settle", "A", "settle", "B", "settle", "B", "settle", "A"])
        self.assertEqual(asked, [8] * 4)

    def test_settle_writes_to_every_page_it_asks_for(self):
        # The peak resident size must reach what is resident now plus what
        # settle wrote to (far above any earlier peak of these tests).
        with open("/proc/self/status") as f:
            now = next(int(line.split()[1]) for line in f if line.startswith("VmRSS:"))  # KB
        bench.settle(256)
        peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss  # KB
        self.assertGreaterEqual(peak, now + 250 * 1024)


class VerdictTest(unittest.TestCase):
    def test_verdict_names_the_workloads_over_5_percent(self):
        self.assertIn("within 5% of old on every workload", bench.verdict([True, True, True]))
        self.assertIn("MORE than 5% above old on 2 of 3 workloads", bench.verdict([False, True, False]))
        self.assertIn("within 3% of old", bench.verdict([True], 3))
        self.assertIn("MORE than 3% above old on 1 of 1", bench.verdict([False], 3))


@unittest.skipUnless(shutil.which("sqlite3"), "needs sqlite3")
class SqliteTest(workdir):
    def test_sqlite_writes_what_the_generator_expects(self):
        for w in SMALL:
            d = self.generate(w)
            with open(os.path.join(d, "query.sql"), "rb") as f:
                subprocess.run(["sqlite3", ":memory:"], stdin=f, check=True, stdout=subprocess.DEVNULL)
            self.assertTrue(bench.same_bytes([os.path.join(d, "sqlite-out.txt")],
                                             os.path.join(d, "peer-expected")), w)

    def test_sqlite_orders_text_by_bytes(self):
        bench.check_peer_order(["sqlite3"], None)


@unittest.skipUnless(shutil.which("node") and os.path.isdir(os.path.join(DUCKDB_DIR, "node_modules", "@duckdb")),
                     "needs node and bench/install-duckdb")
class DuckdbTest(workdir):
    def test_duckdb_writes_what_the_generator_expects(self):
        for w in SMALL:
            d = self.generate(w)
            for threads in ("1", "2"):
                prefix = os.path.join(d, "dd" + threads)
                subprocess.run(["node", os.path.join(HERE, "duckdb_run.mjs"), DUCKDB_DIR, threads,
                                os.path.join(d, "duckdb.json"), prefix], check=True)
                p = bench.program("duckdb", [], outglob=(d, "dd%s." % threads))
                self.assertTrue(bench.same_bytes(p.files(), os.path.join(d, "peer-expected")), (w, threads))

    def test_duckdb_orders_text_by_bytes(self):
        bench.check_peer_order(["duckdb"], DUCKDB_DIR)


if __name__ == "__main__":
    unittest.main()
