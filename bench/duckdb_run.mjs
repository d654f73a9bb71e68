// DuckDB as a peer of relrules in make bench: one run of one workload.
//
//   node bench/duckdb_run.mjs MODULES THREADS PLAN OUT [MEMORY TEMPDIR]
//       MODULES  folder whose node_modules holds @duckdb/node-api (bench/install-duckdb)
//       THREADS  DuckDB's worker threads (SET threads)
//       PLAN     a workload's duckdb.json, written by bench/gen.cpp
//       OUT      prefix of the output files: OUT.0.csv, OUT.1.csv, ... one per written result
//       MEMORY   DuckDB's memory_limit (such as 64MB), spilling to TEMPDIR
//
//   node bench/duckdb_run.mjs MODULES --check-order
//       loads and writes a small table through the same code and fails unless
//       the values stay text and sort by bytes ('10' before '9', 'Z' before 'a').
//
// An in-memory database; every CSV column is read as text (VARCHAR, compared
// byte by byte, as relrules and sqlite3 compare); every written result goes
// through DuckDB's own CSV writer (COPY ... TO), which keeps the ORDER BY
// order (preserve_insertion_order is on by default).
import { createRequire } from "node:module";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";

function usage() {
  process.stderr.write(
    "usage: duckdb_run.mjs MODULES THREADS PLAN OUT [MEMORY TEMPDIR]\n" +
      "       duckdb_run.mjs MODULES --check-order\n",
  );
  process.exit(2);
}

const args = process.argv.slice(2);
if (args.length < 2) usage();
const require = createRequire(path.join(path.resolve(args[0]), "package.json"));
const { DuckDBInstance } = require("@duckdb/node-api");

const quoteString = (s) => "'" + s.replaceAll("'", "''") + "'";
const quoteName = (s) => '"' + s.replaceAll('"', '""') + '"';

async function open(threads, memory, tempdir) {
  const instance = await DuckDBInstance.create(":memory:");
  const con = await instance.connect();
  await con.run(`SET threads = ${Number(threads)}`);
  if (memory) {
    // Under a limit DuckDB needs leave not to keep insertion order (every
    // result written is ordered by its ORDER BY all the same).
    await con.run(`SET memory_limit = ${quoteString(memory)}`);
    await con.run(`SET temp_directory = ${quoteString(tempdir)}`);
    await con.run("SET preserve_insertion_order = false");
  }
  return con;
}

async function load(con, name, csv) {
  await con.run(
    `CREATE TABLE ${quoteName(name)} AS SELECT * FROM read_csv(${quoteString(csv)}, ` +
      "header = true, delim = ',', all_varchar = true)",
  );
}

async function write(con, sql, file) {
  await con.run(`COPY (${sql}) TO ${quoteString(file)} (FORMAT csv, HEADER false, DELIMITER ',')`);
}

async function run(threads, planFile, out, memory, tempdir) {
  const plan = JSON.parse(fs.readFileSync(planFile, "utf8"));
  const dir = path.dirname(planFile);
  const con = await open(threads, memory, tempdir);
  for (const t of plan.tables) await load(con, t.name, path.join(dir, t.csv));
  let k = 0;
  for (const step of plan.steps) {
    if (step.out) await write(con, step.sql, `${out}.${k++}.csv`);
    else await con.run(step.sql);
  }
  con.closeSync();
}

async function checkOrder() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "relrules-duckdb-"));
  try {
    const csv = path.join(dir, "t.csv");
    // A holds numbers only, which DuckDB would otherwise read as integers.
    fs.writeFileSync(csv, "A,B\n9,a\n10,a\n7,b\n9,a\n10,Z\n10,b\n");
    const con = await open(1);
    await load(con, "t", csv);
    const out = path.join(dir, "out.csv");
    await write(con, "SELECT DISTINCT * FROM t ORDER BY A, B", out);
    con.closeSync();
    const got = fs.readFileSync(out, "utf8");
    const want = "10,Z\n10,a\n10,b\n7,b\n9,a\n";
    if (got !== want) {
      process.stderr.write(`DuckDB does not order text by bytes: wrote\n${got}expected\n${want}`);
      process.exit(1);
    }
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

if (args[1] === "--check-order") {
  if (args.length !== 2) usage();
  await checkOrder();
} else {
  if ((args.length !== 4 && args.length !== 6) || !/^[1-9][0-9]*$/.test(args[1])) usage();
  await run(args[1], args[2], args[3], args[4], args[5]);
}
