#!/usr/bin/env python3
"""make bench-large: one run of relrules on a large io database under a memory
budget, checked against an expected output that `LC_ALL=C sort -u` makes.

The database (one relation e(A,B,C) of ROWS rows shaped like bench/gen.cpp's
io: a number, a quoted word and a bare word, about 10% of rows repeated) is
written as it is generated, never held in memory: by `relrules_benchgen
iofile` when --benchgen names it, else (slowly) here. The expected output is the
relation printed twice (as read, then in the final listing): its header, its
rows sorted by bytes without repeats, an empty line. Sorting the row lines
with sort -u gives that order because every byte of a value sorts after the
comma and the quote that end it.

Reports the wall and CPU time, the peak resident size and the bytes written
to temporary files; the database, the expected output and relrules' output
stay in DIR (about 15 GB for 100,000,000 rows), so that later runs reuse the
first two.
"""
import argparse
import os
import random
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench import same_bytes, tempbytes  # noqa: E402

LETTERS = b"abcdefghijklmnopqrstuvwxyz"


def generate(path, rows, benchgen=None, seed=20261214):
    if benchgen:
        # The C++ generator writes the same shape a hundred times faster.
        subprocess.run([benchgen, "iofile", str(rows), path + ".part"], check=True)
        os.rename(path + ".part", path)
        return
    rnd = random.Random(seed)
    recent = []  # rows that a repeat may copy
    with open(path + ".part", "wb") as f:
        f.write(b"\ne(A,B,C)\n")
        batch = []
        for i in range(rows):
            if recent and rnd.random() < 0.1:
                line = recent[rnd.randrange(len(recent))]
            else:
                w1 = bytes(rnd.choices(LETTERS, k=rnd.randint(4, 8)))
                w2 = bytes(rnd.choices(LETTERS, k=rnd.randint(4, 8)))
                line = b"%d,'%s',%s\n" % (rnd.randrange(10_000_000), w1, w2)
                if len(recent) < 4096:
                    recent.append(line)
                else:
                    recent[rnd.randrange(4096)] = line
            batch.append(line)
            if len(batch) == 65536:
                f.write(b"".join(batch))
                batch.clear()
        f.write(b"".join(batch))
    os.rename(path + ".part", path)


def expected(db, path, tmp, memory):
    header = b"e(A,B,C)\n"
    with open(path + ".part", "wb") as out:
        out.write(header)
        out.flush()
        # The rows: every line after the blank line and the header.
        tail = subprocess.Popen(["tail", "-n", "+3", db], stdout=subprocess.PIPE)
        subprocess.run(["sort", "-u", "-S", memory, "-T", tmp], stdin=tail.stdout, stdout=out,
                       env=dict(os.environ, LC_ALL="C"), check=True)
        tail.wait()
        out.write(b"\n")
    size = os.path.getsize(path + ".part")
    # Printed twice: append the first printing to itself.
    with open(path + ".part", "rb") as src, open(path + ".part", "ab") as out:
        left = size
        while left > 0:
            chunk = src.read(min(left, 1 << 24))
            out.write(chunk)
            left -= len(chunk)
    os.rename(path + ".part", path)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--relrules", required=True)
    ap.add_argument("--benchgen", help="relrules_benchgen, to write the database (else Python does)")
    ap.add_argument("--rows", type=int, default=100_000_000)
    ap.add_argument("--memory", default="512M")
    ap.add_argument("--dir", required=True)
    args = ap.parse_args()
    d = os.path.abspath(args.dir)
    tmp = os.path.join(d, "tmp")
    os.makedirs(tmp, exist_ok=True)
    db = os.path.join(d, "io-%d.db" % args.rows)
    want = os.path.join(d, "io-%d.expected" % args.rows)
    if not os.path.exists(db):
        print("generating %s ..." % db, flush=True)
        generate(db, args.rows, args.benchgen)
    if not os.path.exists(want):
        print("sorting the rows into %s ..." % want, flush=True)
        expected(db, want, tmp, args.memory)
    out = os.path.join(d, "out")
    argv = ["/usr/bin/time", "-f", "%e %U %S %M", "-o", os.path.join(d, "time"), args.relrules,
            "--memory", args.memory, "--tmpdir", tmp, db, out]
    print("running %s ..." % " ".join(argv[6:]), flush=True)
    subprocess.run(argv, stdout=subprocess.DEVNULL, check=True)
    wall, user, system, peak = open(os.path.join(d, "time")).read().split()[-4:]
    if not same_bytes([out], want):
        raise SystemExit("WRONG OUTPUT: %s differs from %s" % (out, want))
    spilled = tempbytes([args.relrules, "--memory", args.memory, "--tmpdir", tmp, db, out], out)
    print("rows %d, database %.2f GB, --memory %s: wall %s s, cpu %.2f s, peak %.1f MB, "
          "temporary files %.2f GB; output identical to sort -u's"
          % (args.rows, os.path.getsize(db) / 1e9, args.memory, wall, float(user) + float(system),
             int(peak) / 1024, spilled / 1e9))
    # The peer: sort -u over the same file, with the same memory and temporary directory.
    sorted_out = os.path.join(d, "sort-out")
    argv = ["/usr/bin/time", "-f", "%e %U %S %M", "-o", os.path.join(d, "time"), "sort", "-u", "-S",
            args.memory, "-T", tmp, db, "-o", sorted_out]
    print("running %s ..." % " ".join(argv[5:]), flush=True)
    subprocess.run(argv, env=dict(os.environ, LC_ALL="C"), check=True)
    swall, suser, ssystem, speak = open(os.path.join(d, "time")).read().split()[-4:]
    os.remove(sorted_out)
    print("LC_ALL=C sort -u -S %s: wall %s s, cpu %.2f s, peak %.1f MB; relrules / sort -u wall %.2f"
          % (args.memory, swall, float(suser) + float(ssystem), int(speak) / 1024,
             float(wall) / float(swall)))


if __name__ == "__main__":
    main()
