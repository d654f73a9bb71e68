#!/usr/bin/env python3
"""Deterministic workload generator for the relrules benchmark.

For each workload it writes, into one directory:
  database      the relrules input file
  expected      the output file relrules must write, computed here from the
                generated rows (sorted by bytes, repeats removed), never by
                running relrules
  *.csv         the same relations as CSV with a header line (for sqlite3
                and DuckDB)
  rows.txt      io only: the relation's rows as text lines (for sort)
  query.sql     the sqlite3 script: import, the equivalent query, ordered output
  duckdb.json   the same for bench/duckdb_run.mjs: tables to load, statements
  peer-expected what the SQL peers must write: every relation, then every
                derived one, as comma-separated lines sorted by bytes with
                repeats removed (no header, no quotes)
"""
import json
import os
import random
import sys
from itertools import chain as chain_pieces

LETTERS = "abcdefghijklmnopqrstuvwxyz"


class relation:
    def __init__(self, name, columns, quoted, rows):
        self.name = name
        self.columns = columns  # list of str
        self.quoted = quoted  # list of bool, one per column
        self.rows = rows  # list of tuples of bytes, in file order
        self._distinct = None

    def header(self):
        return (self.name + "(" + ",".join(self.columns) + ")\n").encode()

    def rowtext(self, r):
        return b",".join(b"'" + v + b"'" if q else v for v, q in zip(r, self.quoted)) + b"\n"

    def distinct(self):
        """The rows sorted by bytes, repeats dropped (computed once)."""
        if self._distinct is None:
            self._distinct = sorted(set(self.rows))
        return self._distinct

    # The text forms below come in pieces, so that ten million rows need not
    # be held as one more copy in memory.

    def filetext(self):
        """As in the database file, rows in file order."""
        yield self.header()
        yield from pieces(self.rows, self.rowtext)
        yield b"\n"

    def printed(self):
        """As relrules prints it: sorted by bytes, repeats dropped."""
        yield self.header()
        yield from pieces(self.distinct(), self.rowtext)
        yield b"\n"

    def peerlines(self):
        """What an SQL peer writes for this relation: sorted, distinct CSV lines."""
        yield from pieces(self.distinct(), csvline)

    def csv(self):
        yield (",".join(self.columns) + "\n").encode()
        yield from pieces(self.rows, csvline)


def csvline(r):
    return b",".join(r) + b"\n"


def pieces(rows, text, size=1 << 16):
    for i in range(0, len(rows), size):
        yield b"".join(map(text, rows[i:i + size]))


def word(rnd, lo=4, hi=8):
    return "".join(rnd.choices(LETTERS, k=rnd.randint(lo, hi))).encode()


def number(rnd, hi=10_000_000):
    return str(rnd.randrange(hi)).encode()


def distinctkeys(rnd, n, make):
    seen = set()
    out = []
    while len(out) < n:
        k = make(rnd)
        if k not in seen:
            seen.add(k)
            out.append(k)
    return out


def io(rnd, n):
    fresh = n - n // 10
    rows = [(number(rnd), word(rnd), word(rnd)) for _ in range(fresh)]
    rows += [rows[rnd.randrange(fresh)] for _ in range(n - fresh)]  # about 10% repeats
    rnd.shuffle(rows)
    e = relation("e", ["A", "B", "C"], [False, True, False], rows)
    return [e], [], {}


def select(rnd, n):
    # X is a bare number: compared as bytes, X>5 holds when the first digit is
    # above 5, or it is 5 followed by more digits: a bit under half the rows.
    rows = [(number(rnd), word(rnd)) for _ in range(n)]
    r = relation("r", ["X", "Y"], [False, True], rows)
    rule = "g(X,Y):-r(X,Y),X>5"
    g = relation("g", ["X", "Y"], [False, True], [x for x in set(rows) if x[0] > b"5"])
    sql = "SELECT DISTINCT X, Y FROM r WHERE X > '5' ORDER BY X, Y;"
    return [r], [rule], {"derived": [g], "sql": [("g", sql)]}


def join(rnd, n):
    # Every r row matches about one s row: s holds each key once, r picks keys.
    keys = distinctkeys(rnd, n, lambda x: word(x, 6, 10))
    r = relation("r", ["X", "Y"], [False, False], [(number(rnd), keys[rnd.randrange(n)]) for _ in range(n)])
    s = relation("s", ["Y", "Z"], [False, False], [(k, number(rnd)) for k in keys])
    rule = "h3(X,Y,Z):-r(X,Y),s(Y,Z)."
    z = dict(set(s.rows))
    h3 = relation("h3", ["X", "Y", "Z"], [False, False, False], [(x, y, z[y]) for x, y in set(r.rows) if y in z])
    sql = "SELECT DISTINCT r.X, r.Y, s.Z FROM r JOIN s ON r.Y = s.Y ORDER BY 1, 2, 3;"
    return [r, s], [rule], {"derived": [h3], "sql": [("h3", sql)]}


def chain(rnd, n, nrules):
    # p(X,Y); s(Y,Z) and t(Y,Z) hold every Y of p once. Rule i keeps the rows
    # of the previous result whose Y occurs in s (odd i) or t (even i), so
    # every rule reads and writes about n rows.
    ys = distinctkeys(rnd, n, lambda x: word(x, 6, 10))
    p = relation("p", ["X", "Y"], [False, False], [(number(rnd), ys[rnd.randrange(n)]) for _ in range(n)])
    # a few Y of p are missing from each of s and t, so the rules filter
    drop_s = set(rnd.sample(ys, n // 100))
    drop_t = set(rnd.sample(ys, n // 100))
    s = relation("s", ["Y", "Z"], [False, False], [(y, number(rnd)) for y in ys if y not in drop_s])
    t = relation("t", ["Y", "Z"], [False, False], [(y, number(rnd)) for y in ys if y not in drop_t])
    rules, derived, sql = [], [], []
    cur = set(p.rows)
    prev = "p"
    for i in range(1, nrules + 1):
        other = s if i % 2 else t
        name = "c%d" % i
        rules.append("%s(X,Y):-%s(X,Y),%s(Y,Z)." % (name, prev, other.name))
        keys = {y for y, _ in other.rows}
        cur = {row for row in cur if row[1] in keys}
        derived.append(relation(name, ["X", "Y"], [False, False], list(cur)))
        sql.append((name, "CREATE TABLE %s AS SELECT DISTINCT a.X, a.Y FROM %s a JOIN %s b ON a.Y = b.Y;"
                    % (name, prev, other.name)))
        prev = name
    # the created tables are then written ordered
    sql = [("", q) for _, q in sql] + [(name, "SELECT * FROM %s ORDER BY 1, 2;" % name) for name, _ in sql]
    return [p, s, t], rules, {"derived": derived, "sql": sql}


def write(path, data):
    """Writes bytes, or an iterable of pieces of bytes, to path."""
    with open(path, "wb") as f:
        if isinstance(data, bytes):
            f.write(data)
        else:
            for piece in data:
                f.write(piece)


def generate(workload, n, outdir, seed=20261214):
    rnd = random.Random("%s-%d-%d" % (workload, n, seed))
    if workload == "io":
        rels, rules, extra = io(rnd, n)
    elif workload == "select":
        rels, rules, extra = select(rnd, n)
    elif workload == "join":
        rels, rules, extra = join(rnd, n)
    elif workload.startswith("chain"):
        rels, rules, extra = chain(rnd, n, int(workload[5:]))
    else:
        raise SystemExit("unknown workload " + workload)
    os.makedirs(outdir, exist_ok=True)
    db = os.path.join(outdir, "database")
    write(db, chain_pieces([("".join(r + "\n" for r in rules) + "\n").encode()], *(r.filetext() for r in rels)))
    derived = extra.get("derived", [])
    # The reading phase prints the relations read, the final one all of them.
    write(os.path.join(outdir, "expected"),
          chain_pieces(*(r.printed() for r in rels + rels + derived)))
    # The console: every rule echoed (select adds its diagnostic lines), then one empty line.
    for r in rels:
        write(os.path.join(outdir, r.name + ".csv"), r.csv())
    if workload == "io":
        write(os.path.join(outdir, "rows.txt"), pieces(rels[0].rows, rels[0].rowtext))
    lines = [".mode csv"]
    for r in rels:
        lines.append(".import %s %s" % (os.path.join(outdir, r.name + ".csv"), r.name))
    lines += [".mode list", ".separator ,", ".headers off"]
    lines.append(".output %s" % os.path.join(outdir, "sqlite-out.txt"))
    for r in rels:
        lines.append("SELECT DISTINCT * FROM %s ORDER BY %s;" % (r.name, ", ".join(r.columns)))
    for _, q in extra.get("sql", []):
        lines.append(q)
    lines.append(".output stdout")
    write(os.path.join(outdir, "query.sql"), ("\n".join(lines) + "\n").encode())
    # What sqlite3 and DuckDB must write: every relation once, sorted and distinct.
    write(os.path.join(outdir, "peer-expected"), chain_pieces(*(r.peerlines() for r in rels + derived)))
    # DuckDB: file names relative to this directory; "out" marks the statements
    # whose result is written (in this order, one file each).
    steps = [{"sql": "SELECT DISTINCT * FROM %s ORDER BY %s" % (r.name, ", ".join(r.columns)), "out": True}
             for r in rels]
    steps += [{"sql": q.rstrip(";"), "out": bool(name)} for name, q in extra.get("sql", [])]
    plan = {"tables": [{"name": r.name, "csv": r.name + ".csv"} for r in rels], "steps": steps}
    write(os.path.join(outdir, "duckdb.json"), (json.dumps(plan, indent=1) + "\n").encode())
    write(os.path.join(outdir, "rules"), b"%d\n" % len(rules))
    return os.path.getsize(db)


if __name__ == "__main__":
    if len(sys.argv) != 4:
        raise SystemExit("usage: gen.py WORKLOAD ROWS OUTDIR   (WORKLOAD: io select join chainK)")
    generate(sys.argv[1], int(sys.argv[2]), sys.argv[3])
