// Micro-benchmarks of the hot paths: reading a relation, sorting (also alone,
// with rows that tie often or seldom) and printing it, select, and join, on
// one thread and without a budget. Inputs are generated with a fixed seed.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "naturaljoin.h"
#include "reader.h"
#include "run.h"
#include "sort.h"
#include "table.h"
#include "writer.h"

namespace relrules {
namespace {

// Length and letters come from plain remainders of g's draws. word(g, 4, 8) takes g() % 5, so 0 to
// 4, and adds 4. lo must not exceed hi: with hi = lo - 1 the remainder would divide by zero.
std::string word(std::mt19937_64& g, int lo, int hi) {
  std::string w(
      static_cast<size_t>(lo + static_cast<int>(g() % static_cast<unsigned>(hi - lo + 1))), 'a');
  for (char& c : w) c = static_cast<char>('a' + g() % 26);
  return w;
}

// A database file without rules holding e(A,B,C): number, quoted word, word,
// about 10% repeated rows.
std::shared_ptr<const std::string> iodatabase(size_t n) {
  std::mt19937_64 g(42);
  std::vector<std::string> rows;
  rows.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    // Rows 0 to 10 are generated without this draw, so there are rows to copy from by the time a
    // repeat is picked. The copied row may itself be a repeat.
    if (i > 10 && g() % 10 == 0) {
      rows.push_back(rows[g() % rows.size()]);
      continue;
    }
    rows.push_back(std::to_string(g() % 10000000) + ",'" + word(g, 4, 8) + "'," + word(g, 4, 8) +
                   "\n");
  }
  // The leading line end is the empty line that closes the rules block; without it the header
  // would be read as a rule.
  auto db = std::make_shared<std::string>("\ne(A,B,C)\n");
  for (const auto& r : rows) *db += r;
  *db += "\n";
  return db;
}

// A database file without rules holding n rows of e(A,B,C) shaped like
// iodatabase's, their first values 7-digit numbers: with `tied`, drawn from n
// numbers, so that about 63% of the rows share theirs with another row (as
// many as in io at 10,000,000 rows); else from all 9,000,000, so that fewer
// do (4% of 400,000 rows, 10% of 1,000,000).
std::shared_ptr<const std::string> tieddatabase(size_t n, bool tied) {
  std::mt19937_64 g(11);
  std::vector<uint64_t> pool(n);
  for (uint64_t& v : pool) v = 1000000 + g() % 9000000;
  auto db = std::make_shared<std::string>("\ne(A,B,C)\n");
  for (size_t i = 0; i < n; ++i) {
    const uint64_t first = tied ? pool[g() % n] : 1000000 + g() % 9000000;
    *db += std::to_string(first) + ",'" + word(g, 4, 8) + "'," + word(g, 4, 8) + "\n";
  }
  *db += "\n";
  return db;
}

// Index 0 needs a relation in db; iodatabase writes its header even when n is 0.
table readone(std::shared_ptr<const std::string> db) {
  return readtables(std::move(db), options{}).tables[0];
}

// r(X,Y) with distinct keys Y, and s(Y,Z) holding every key once. With
// `prefixed`, every key is "k" and a number, so keys share their first bytes
// (a weak hash of the leading bytes crowds them into one probe run).
std::pair<table, table> joininputs(size_t n, bool prefixed = false) {
  std::mt19937_64 g(7);
  std::vector<std::string> keys(n);
  for (size_t i = 0; i < n; ++i) {
    keys[i] = prefixed ? std::string("k") : word(g, 6, 10);
    // The index keeps keys distinct even when two random words are equal, since the words hold
    // letters only.
    keys[i] += std::to_string(i);
  }
  table r("r", {"X", "Y"}, {0, 0});
  table s("s", {"Y", "Z"}, {0, 0});
  for (size_t i = 0; i < n; ++i) {
    // Keys are drawn with replacement, so r may hold one key several times and another not at all.
    // Each r row still meets exactly one s row.
    r.addrow({std::to_string(g() % 10000000), keys[g() % n]});
    s.addrow({keys[i], std::to_string(g() % 10000000)});
  }
  return {std::move(r), std::move(s)};
}

void BM_read(benchmark::State& state) {
  auto db = iodatabase(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    // Only the pointer is copied per iteration, so db stays valid for the byte count below.
    table t = readone(db);
    benchmark::DoNotOptimize(t.rowcount());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(db->size()));
}

void BM_sortprint(benchmark::State& state) {
  const table t = readone(iodatabase(static_cast<size_t>(state.range(0))));
  for (auto _ : state) {
    state.PauseTiming();
    // Printing sorts the table in place, so each iteration needs its own unsorted copy, made while
    // the clock is stopped. Printing t itself would time the sort only once.
    table copy = t;
    writer out;
    state.ResumeTiming();
    copy.print(out, options{});
    benchmark::DoNotOptimize(out.text().size());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * t.rowcount());
}

// Sorting alone, rows whose first values tie often (range(1) = 1) or
// seldom (0): the difference is what settling ties by the next value costs.
void BM_sortties(benchmark::State& state) {
  const auto db = tieddatabase(static_cast<size_t>(state.range(0)), state.range(1) != 0);
  for (auto _ : state) {
    state.PauseTiming();
    table t = readone(db);
    state.ResumeTiming();
    normalise(t.rows(), 1);
    benchmark::DoNotOptimize(t.rowcount());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_printsorted(benchmark::State& state) {
  table t = readone(iodatabase(static_cast<size_t>(state.range(0))));
  // Done once before the loop, so that its cost stays out of the timing and no copy per iteration
  // is needed.
  normalise(t.rows(), 1);
  for (auto _ : state) {
    writer out;
    t.print(out, options{});
    benchmark::DoNotOptimize(out.text().size());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * t.rowcount());
}

void BM_select(benchmark::State& state) {
  table t = readone(iodatabase(static_cast<size_t>(state.range(0))));
  normalise(t.rows(), 1);
  const std::vector<idx> cols{0, 1, 2};
  const options settings;
  for (auto _ : state) {
    // Numbers compare as bytes here: 50 and 6 pass, 5 and 49 do not.
    table r = t.select('>', "5", 0, cols, settings);
    benchmark::DoNotOptimize(r.rowcount());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * t.rowcount());
}

void BM_project(benchmark::State& state) {
  table t = readone(iodatabase(static_cast<size_t>(state.range(0))));
  normalise(t.rows(), 1);
  const std::vector<idx> cols{0, 1};
  const options settings;
  for (auto _ : state) {
    table r = t.select(cols, settings);
    benchmark::DoNotOptimize(r.rowcount());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * t.rowcount());
}

void BM_join(benchmark::State& state) {
  auto [r, s] = joininputs(static_cast<size_t>(state.range(0)));
  const options settings;
  // The shape depends on the headers alone, so one serves all iterations.
  const joinshape shape = joincolumns(r.header(), s.header());
  for (auto _ : state) {
    table h = join(r, s, shape, shape.result, settings);
    benchmark::DoNotOptimize(h.rowcount());
  }
  // The rate counts r's rows only, not the equally many of s.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * r.rowcount());
}

// Compared with BM_join the keys are also shorter, such as k42 against a word of 6 to 10 letters
// followed by 42.
void BM_joinprefixedkeys(benchmark::State& state) {
  auto [r, s] = joininputs(static_cast<size_t>(state.range(0)), true);
  const options settings;
  const joinshape shape = joincolumns(r.header(), s.header());
  for (auto _ : state) {
    table h = join(r, s, shape, shape.result, settings);
    benchmark::DoNotOptimize(h.rowcount());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * r.rowcount());
}

BENCHMARK(BM_read)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_sortprint)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_sortties)
    ->Args({400000, 0})
    ->Args({400000, 1})
    ->Args({1000000, 0})
    ->Args({1000000, 1})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_printsorted)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_select)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_project)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_join)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_joinprefixedkeys)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace relrules

// This defines main, so it must stand outside the namespaces.
BENCHMARK_MAIN();
