// The work divided over threads gives what one thread gives: the same rows in
// the same order from sorting, printing, selection, projection and join, and
// the same bytes from whole runs, for relations large enough to be divided.
#include "parallel.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "naturaljoin.h"
#include "run.h"
#include "testutil.h"

namespace relrules::test {
namespace {

// The settings of a run on `n` threads.
options onthreads(unsigned n) {
  options settings;
  settings.threads = n;
  return settings;
}

#ifdef RELRULES_SANITIZED
// Under the sanitizers every run is many times slower: two threads suffice
// to find races.
const unsigned threadcounts[] = {2};
#else
const unsigned threadcounts[] = {2, 3, 7};
#endif

// About `n` rows of width `width` (ragged when asked) over few distinct
// values, so that repeats, shared prefixes and equal sort keys are common.
rows manyrows(std::mt19937& g, size_t n, size_t width, bool ragged, const std::string& prefix) {
  rows out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    const size_t w = ragged && g() % 5 == 0 ? g() % (width + 2) : width;
    std::vector<std::string> r;
    for (size_t j = 0; j < w; ++j)
      r.push_back(prefix + std::to_string(g() % (j == 0 ? 40000 : 50)));
    out.push_back(std::move(r));
  }
  return out;
}

// Whether `a` and `b` hold the same rows in the same order (compared in
// place: the relations here are too large to copy row by row).
::testing::AssertionResult samerows(const table& a, const table& b) {
  if (a.rowcount() != b.rowcount())
    return ::testing::AssertionFailure() << a.rowcount() << " rows against " << b.rowcount();
  for (idx i = 0; i < a.rowcount(); ++i)
    if (comparerows(a.rowat(i), b.rowat(i)) != 0)
      return ::testing::AssertionFailure() << "row " << i << " differs";
  return ::testing::AssertionSuccess();
}

// Counts out of range (none, more than kmaxthreads) are taken as the
// nearest allowed one.
TEST(parallel, forrunseverytaskonceandrethrows) {
  for (unsigned t : {0u, 1u, 2u, 5u, 100000u}) {
    std::vector<int> seen(1000, 0);
    parallelfor(t, seen.size(), [&](idx k) { ++seen[k]; });
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), 1000) << t << " threads";
    EXPECT_THROW(parallelfor(t, 100,
                             [](idx k) {
                               if (k == 37) throw std::runtime_error("task 37");
                             }),
                 std::runtime_error);
  }
  for (unsigned t : {0u, 1u}) EXPECT_EQ(chunksfor(t, 1 << 20, 1 << 10), 1u) << t << " threads";
  EXPECT_EQ(chunksfor(2, 1 << 20, 1 << 10), 8u);
  EXPECT_EQ(chunksfor(100000, 1 << 20, 1 << 10), 4 * idx{kmaxthreads});
}

// The pool runs one job at a time: a parallelfor inside a task must run on
// its caller rather than wait for the pool it is holding.
TEST(parallel, nestedforrunsonitscaller) {
  for (unsigned t : {2u, 3u}) {
    std::vector<std::vector<int>> seen(8, std::vector<int>(50, 0));
    parallelfor(t, seen.size(), [&](idx i) { parallelfor(t, 50, [&](idx k) { ++seen[i][k]; }); });
    for (const auto& inner : seen) EXPECT_EQ(std::count(inner.begin(), inner.end(), 1), 50);
  }
}

TEST(parallel, operatorsmatchonethread) {
  std::mt19937 g(11);
  struct shape {
    size_t rows;
    bool ragged;
    std::string prefix;  // shared by every value: one radix bucket
  };
  const shape shapes[] = {{140000, false, ""}, {70000, true, ""}, {70000, false, "k0000000"}};
  for (const shape& s : shapes) {
    SCOPED_TRACE(::testing::Message()
                 << s.rows << " rows, ragged " << s.ragged << ", prefix '" << s.prefix << "'");
    const table l =
        maketable("l", {"a", "b", "c"}, {0, 1, 0}, manyrows(g, s.rows, 3, s.ragged, s.prefix));
    const table r =
        maketable("r", {"b", "d"}, {1, 0}, manyrows(g, s.rows / 2, 2, s.ragged, s.prefix));
    const std::vector<idx> cols{2, 0};

    const options one;
    table sorted = l;
    const std::string text = printed(sorted, one);
    const table selected = l.select('>', s.prefix + "2", 0, cols, one);
    const table projected = l.select(cols, one);
    const joinshape shape = shapeof(l, r);
    const table joined = join(l, r, shape, shape.result, one);
    ASSERT_GT(selected.rowcount(), s.rows / 2);
    ASSERT_GT(joined.rowcount(), s.rows / 2);

    for (unsigned t : threadcounts) {
      SCOPED_TRACE(::testing::Message() << t << " threads");
      const options more = onthreads(t);
      table copy = l;
      EXPECT_EQ(printed(copy, more), text);
      EXPECT_TRUE(samerows(l.select('>', s.prefix + "2", 0, cols, more), selected));
      EXPECT_TRUE(samerows(l.select(cols, more), projected));
      EXPECT_TRUE(samerows(join(l, r, shape, shape.result, more), joined));
    }
  }
}

// Relations of some megabytes whose rows are read in pieces by several
// threads: every way a relation can end, odd lines (quotes only, blanks,
// carriage returns), and what follows it.
TEST(parallel, readerdividesrowsasonethreadreadsthem) {
  std::mt19937 g(13);
  std::string rows;
  static const char* const odd[] = {"''", " ", "\r", "a\r", "',,'", "x'y'z"};
  for (int i = 0; i < 250000; ++i) {
    if (i % 97 == 0) {
      rows += odd[g() % std::size(odd)];
    } else {
      rows += std::to_string(g() % 100000) + ",'v" + std::to_string(g() % 1000) + "'";
    }
    rows += "\n";
  }
  const std::string endings[] = {
      rows,                             // the file ends after a line end
      rows.substr(0, rows.size() - 1),  // the last row ends at the end of the file
      rows + "\n",                      // an empty line, then the end
      rows + "\nq(z)\n1\n",             // an empty line and another relation
      rows + "\n\n \t\n\nq(z)\n'1'\n" + rows.substr(0, 50000),  // blanks, then one more
  };
  for (const std::string& tail : endings) {
    auto db = std::make_shared<const std::string>("r(X)\n\nr(a,b)\n1,'first'\n" + tail);
    const readresult one = readtables(db, options{});
    for (unsigned t : threadcounts) {
      SCOPED_TRACE(::testing::Message() << t << " threads, " << tail.size() << " bytes");
      const readresult more = readtables(db, onthreads(t));
      EXPECT_EQ(more.rules, one.rules);
      ASSERT_EQ(more.tables.size(), one.tables.size());
      for (idx i = 0; i < one.tables.size(); ++i) {
        EXPECT_EQ(more.tables[i].name(), one.tables[i].name());
        EXPECT_EQ(namesof(more.tables[i]), namesof(one.tables[i]));
        EXPECT_EQ(kindsof(more.tables[i]), kindsof(one.tables[i]));
        EXPECT_TRUE(samerows(more.tables[i], one.tables[i])) << "relation " << i;
      }
    }
  }
}

// A generated database: a relation of `n` rows and a smaller one, and rules
// that select, project, join, merge and chain over them.
std::string randomdatabase(std::mt19937& g, size_t n) {
  std::string db =
      "s(X,Y):-r(X,Y),X>3\n"
      "j(X,Y,Z):-r(X,Y),q(Y,Z).\n"
      "p(Y):-r(X,Y).\n"
      "s(X,Y):-r(X,Y),Y<'c'\n"
      "k(X,Z):-j(X,Y,Z),Z>1\n"
      "\n"
      "r(X,Y)\n";
  for (size_t i = 0; i < n; ++i) {
    std::string row = std::to_string(g() % (n / 2)) + ",'";
    row += static_cast<char>('a' + g() % 6);
    row += std::to_string(g() % 300) + "'\n";
    db += row;
  }
  db += "\nq(Y,Z)\n";
  for (size_t i = 0; i < n / 4; ++i) {
    std::string row = "'";
    row += static_cast<char>('a' + g() % 6);
    row += std::to_string(g() % 300) + "'," + std::to_string(g() % 9) + "\n";
    db += row;
  }
  return db + "\n";
}

TEST(parallel, wholerunsmatchacrossthreadcounts) {
  std::mt19937 g(12);
#ifdef RELRULES_SANITIZED
  const size_t sizes[] = {300000};
#else
  const size_t sizes[] = {70000, 300000};
#endif
  for (size_t n : sizes) {
    SCOPED_TRACE(::testing::Message() << n << " rows");
    tempdir dir;
    writeall(dir.file("db"), randomdatabase(g, n));
    const runresult one = runbinary({"--threads", "1", dir.file("db"), dir.file("out1")});
    ASSERT_EQ(one.status, 0) << one.err;
    const std::string output = readall(dir.file("out1"));
    ASSERT_GT(output.size(), 1000000u);
    for (unsigned t : threadcounts) {
      const std::string out = dir.file("out" + std::to_string(t));
      const runresult more = runbinary({"--threads", std::to_string(t), dir.file("db"), out});
      EXPECT_EQ(more.status, 0) << t << " threads";
      EXPECT_EQ(more.out, one.out) << t << " threads";
      EXPECT_EQ(more.err, one.err) << t << " threads";
      EXPECT_TRUE(readall(out) == output) << t << " threads: the output files differ";
    }
  }
}

}  // namespace
}  // namespace relrules::test
