// Rows past the memory budget: the run encoding read back every way, the
// merge, and whole runs under small budgets against the same runs without
// one, byte for byte, and the temporary-directory faults.
#include "spill.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "budget.h"
#include "external.h"
#include "messages.h"
#include "testutil.h"

namespace relrules {
namespace {

using test::readall;
using test::runbinary;
using test::runresult;
using test::tempdir;
using test::writeall;

using rows = std::vector<std::vector<std::string>>;

// A temporary directory of its own for a unit test here, and the settings
// that put temporary files there.
class spilldir {
 public:
  spilldir() { settings_.tmpdir = dir_.path(); }
  const options& settings() const { return settings_; }

 private:
  tempdir dir_;
  options settings_;
};

rowstore storeof(const rows& rs) {
  rowstore s;
  for (const auto& r : rs) s.addrow(r);
  return s;
}

rows rowsof(const rowstore& s) {
  rows out;
  for (idx i = 0; i < s.size(); ++i) {
    std::vector<std::string> r;
    for (cell c : s.at(i)) r.emplace_back(c.view());
    out.push_back(r);
  }
  return out;
}

// Awkward rows: empty ones, ragged widths, empty values, NUL and high bytes,
// a value longer than a block and one that needs a long-value record, and
// a row of more values than a block holds.
rows awkwardrows() {
  rows rs = {{}, {"a"}, {"", ""}, {std::string("n\0l", 3), "\xff\xfe"}, {"x", "y", "z"}};
  rs.push_back({std::string(100000, 'v'), "after"});
  rs.push_back({std::string(70000, 'w')});
  rs.emplace_back();
  for (int k = 0; k < 20000; ++k) rs.back().push_back(k % 100 == 0 ? std::string(300, 'u') : "ab");
  for (int i = 0; i < 3000; ++i)
    rs.push_back({std::to_string(i * 7919 % 1000), std::string("r").append(std::to_string(i))});
  return rs;
}

TEST(spill, runsreadbackasrowsandasbatches) {
  spilldir dir;
  const rows rs = awkwardrows();
  const rowstore s = storeof(rs);
  // Two runs written in turns into one file, as partitions are: each is
  // made of many extents.
  auto file = std::make_shared<tempfile>(dir.settings());
  runwriter odd(file, 4096), even(file, 4096);
  rows oddrows, evenrows;
  for (idx i = 0; i < s.size(); ++i) {
    (i % 2 ? odd : even).add(s.at(i));
    (i % 2 ? oddrows : evenrows).push_back(rs[i]);
  }
  const run r = odd.finish(false);
  const run e = even.finish(false);
  EXPECT_EQ(r.rows, oddrows.size());
  EXPECT_EQ(r.minwidth, 1u);
  EXPECT_EQ(r.maxwidth, 20000u);
  EXPECT_EQ(e.minwidth, 0u);
  EXPECT_EQ(e.maxwidth, 3u);
  EXPECT_GT(r.extents.size(), 1u);

  // Read whole, and cut to their first values: the rest of a row passed
  // over across blocks, a long value and a row wider than a block's share
  // of values among them.
  for (const idx keep : {~idx{0}, idx{0}, idx{1}, idx{2}, idx{17000}}) {
    SCOPED_TRACE(keep);
    for (auto [written, want] : {std::pair{r, oddrows}, std::pair{e, evenrows}}) {
      for (auto& w : want) w.resize(std::min<size_t>(w.size(), keep));
      runreader byrow(written, 4096, keep);
      rows got;
      std::vector<value> values;
      while (byrow.nextrow(values)) got.emplace_back(values.begin(), values.end());
      EXPECT_EQ(got, want);

      runreader bybatch(written, 4096, keep);
      rowstore all;
      idx batches = 0;
      for (rowstore b; bybatch.nextbatch(b); b.release()) {
        all.addrows(b);
        ++batches;
      }
      EXPECT_GT(batches, 1u);
      EXPECT_EQ(rowsof(all), want);  // the batches' blocks stay alive in `all`
    }
  }
}

TEST(spill, mergedropsrepeatsacrosssources) {
  spilldir dir;
  auto file = std::make_shared<tempfile>(dir.settings());
  auto sortedrun = [&](rows rs) {
    std::sort(rs.begin(), rs.end());
    rs.erase(std::unique(rs.begin(), rs.end()), rs.end());
    runwriter w(file, 64);
    for (const auto& r : rs) {
      std::vector<value> v(r.begin(), r.end());
      w.add(std::span<const value>(v));
    }
    return w.finish(true);
  };
  // Long rows, one of a long value and one of many values, repeated across
  // sources and followed by short ones: the first is handed out without a
  // copy, the second as a copy of its encoding, and both are still dropped
  // as repeats.
  const std::vector<std::string> longvalue = {"5", std::string(1200000, 'x')};
  const std::vector<std::string> manyvalues(200000, "ab");
  const rows a = {{}, {"1", "a"}, {"2"}, {"3", "c"}, {"9"}, longvalue, manyvalues};
  const rows b = {{}, {"1", "a"}, {"2", ""}, {"4"}, {"9"}, longvalue, {"a"}};
  const rows c = {{"0"}, {"2"}, {"9"}, {"9", "9"}, manyvalues, {"b"}};
  std::vector<std::unique_ptr<rowsource>> sources;
  sources.push_back(std::make_unique<runreader>(sortedrun(a), 4096));
  sources.push_back(std::make_unique<runreader>(sortedrun(b), 4096));
  sources.push_back(std::make_unique<runreader>(sortedrun(c), 4096));
  rowstore sortedmem;
  for (const auto& r : rows{{""}, {"2"}, {"5"}}) sortedmem.addrow(r);
  sources.push_back(std::make_unique<storesource>(sortedmem));
  mergedrows m(std::move(sources));
  rows got;
  for (std::span<const value> r; m.next(r);) got.emplace_back(r.begin(), r.end());
  const rows want = {{},    {""},      {"0"}, {"1", "a"}, {"2"}, {"2", ""},  {"3", "c"}, {"4"},
                     {"5"}, longvalue, {"9"}, {"9", "9"}, {"a"}, manyvalues, {"b"}};
  EXPECT_TRUE(got == want);

  // A long row handed out from the store (which wins the tie, as the first
  // source) stays whole while the store encodes its next row, so that its
  // repeat in the run is dropped.
  rowstore held;
  for (const auto& r : rows{longvalue, {"7"}}) held.addrow(r);
  std::vector<std::unique_ptr<rowsource>> two;
  two.push_back(std::make_unique<storesource>(held));
  two.push_back(std::make_unique<runreader>(sortedrun({longvalue, {"8"}}), 4096));
  mergedrows heldfirst(std::move(two));
  got.clear();
  for (std::span<const value> r; heldfirst.next(r);) got.emplace_back(r.begin(), r.end());
  EXPECT_TRUE(got == (rows{longvalue, {"7"}, {"8"}}));
}

// Rows whose order the first eight bytes decide only through the escapes of
// bytes 0 and 1, the value ends and the row ends: a prefix that differs
// must order two rows as their values do, the prefix and the order taken
// from their encodings must be the same, and the merge must agree with
// sorting them.
TEST(spill, rowprefixordersasthevalues) {
  const std::string nul(1, '\0'), one(1, '\1'), two(1, '\2');
  const rows rs = {{},
                   {""},
                   {"", ""},
                   {"", nul},
                   {nul},
                   {nul, ""},
                   {nul + nul},
                   {one},
                   {one + nul},
                   {one, ""},
                   {two},
                   {"a"},
                   {"a", ""},
                   {"a" + nul},
                   {"a" + one},
                   {"a", nul},
                   {"a", "b"},
                   {"ab"},
                   {"1234567"},
                   {"1234567", "a"},
                   {"12345678"},
                   {"1234567", "b"},
                   {"12345678", "a"},
                   {"123456789"},
                   {"\xff\xff\xff\xff\xff\xff\xff\xff"},
                   {"\xff\xff\xff\xff\xff\xff\xff\xff", "a"}};
  auto span = [](const std::vector<std::string>& r) {
    return std::vector<value>(r.begin(), r.end());
  };
  // Each row's encoding as the merge compares it, read back from a run.
  spilldir dir;
  auto file = std::make_shared<tempfile>(dir.settings());
  std::vector<std::string> encoded;
  {
    runwriter w(file, 64);
    for (const auto& r : rs) w.add(std::span<const value>(span(r)));
    runreader in(w.finish(false), 4096);
    for (std::string_view e; in.nextencoded(e);) encoded.emplace_back(e);
  }
  ASSERT_EQ(encoded.size(), rs.size());
  const auto sign = [](int c) { return (c > 0) - (c < 0); };
  for (size_t i = 0; i < rs.size(); ++i) {
    for (size_t j = 0; j < rs.size(); ++j) {
      const auto& a = rs[i];
      const auto& b = rs[j];
      SCOPED_TRACE(testing::PrintToString(a) + " " + testing::PrintToString(b));
      const std::vector<value> va = span(a), vb = span(b);
      const uint64_t pa = rowprefix(va), pb = rowprefix(vb);
      const int c = comparevaluerows(va, vb);
      if (pa != pb) {
        EXPECT_EQ(pa < pb, c < 0);
      }
      if (c == 0) {
        EXPECT_EQ(pa, pb);
      }
      EXPECT_EQ(encodedprefix(encoded[i]), pa);
      EXPECT_EQ(sign(compareencoded(encoded[i], encoded[j])), sign(c));
    }
  }
  // Every row in two of three runs (each sorted by the values), merged.
  rows bysort = rs;
  std::sort(bysort.begin(), bysort.end(),
            [&](const auto& a, const auto& b) { return comparevaluerows(span(a), span(b)) < 0; });
  std::vector<std::unique_ptr<rowsource>> sources;
  for (int skip = 0; skip < 3; ++skip) {
    runwriter w(file, 64);
    for (size_t i = 0; i < bysort.size(); ++i)
      if (static_cast<int>(i % 3) != skip) w.add(std::span<const value>(span(bysort[i])));
    sources.push_back(std::make_unique<runreader>(w.finish(true), 4096));
  }
  mergedrows m(std::move(sources));
  rows got;
  for (std::span<const value> r; m.next(r);) got.emplace_back(r.begin(), r.end());
  EXPECT_TRUE(got == bysort);
}

// A database of a few megabytes whose rules take every path that rows past
// the budget take: reading into runs, multi-pass merges, selections by
// condition and by constant, projections that keep or move columns, a join
// loaded whole or partitioned, one heavy key, a product, a merge into a
// relation of the file, a merge refused for its width, long values, ragged
// rows, repeats, and more relations held in memory than the budget allows.
std::string spilldatabase() {
  uint64_t seed = 12345;
  auto next = [&seed](uint64_t n) {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return (seed >> 33) % n;
  };
  auto word = [&](int len) {
    std::string w;
    for (int i = 0; i < len; ++i) w += static_cast<char>('a' + next(26));
    return w;
  };
  std::string db =
      "sel(A,B):-big(A,B,C),A>5.\n"
      "pick(B,C):-big(17,B,C).\n"
      "jn(A,B,C,D):-big(A,B,C),other(C,D).\n"
      "few(A,C,E):-big(A,B,C),rare(C,E).\n"
      "heavy(A,X):-hk(K,A),hk2(K,X).\n"
      "prod(A,X):-small(A),tiny(X).\n"
      "big(A,B,C):-big3(A,B,C).\n"
      "big(A):-small(A).\n"
      "same(A,B,C):-big(A,B,C).\n"
      "swap(C,A):-big(A,B,C).\n"
      "lv(V,W):-longv(V,W),V>m.\n"
      "rag(X,Y):-ragged(X,Y).\n"
      "\n";
  auto key = [&]() { return std::string("k").append(std::to_string(next(20000))); };
  db += "big(A,B,C)\n";
  for (int i = 0; i < 40000; ++i)
    db += std::to_string(next(1000)) + ",'" + word(3 + static_cast<int>(next(6))) + "'," + key() +
          "\n";
  for (int i = 0; i < 2000; ++i) db += "17,'rep',k1\n";  // repeats
  db += "\nother(C,D)\n";
  for (int i = 0; i < 20000; ++i) db += key() + "," + std::to_string(next(100000)) + "\n";
  db += "\nrare(C,E)\n";
  for (int i = 0; i < 50; ++i) db += key() + "," + word(4) + "\n";
  db += "\nhk(K,A)\n";
  for (int i = 0; i < 400; ++i) db += "same," + std::to_string(i) + "\n";
  db += "\nhk2(K,X)\n";
  for (int i = 0; i < 400; ++i) db += "same," + word(5) + "\n";
  db += "\nsmall(A)\n";
  for (int i = 0; i < 500; ++i) db += std::to_string(next(100000)) + "\n";
  db += "\ntiny(X)\n";
  for (int i = 0; i < 300; ++i) db += word(6) + "\n";
  db += "\nbig3(A,B,C)\n";
  for (int i = 0; i < 5000; ++i)
    db += std::to_string(next(2000)) + ",'" + word(4) + "'," + key() + "\n";
  db += "\nlongv(V,W)\n";
  for (int i = 0; i < 30; ++i)
    db += word(1) + std::string(20000 + next(80000), 'q') + "," + word(3) + "\n";
  db += "\nragged(X,Y)\n";
  for (int i = 0; i < 3000; ++i) {
    const int width = 1 + static_cast<int>(next(3));
    for (int k = 0; k < width; ++k) {
      if (k > 0) db += ",";
      db += word(2);
    }
    db += "\n";
  }
  // Relations each within a relation's share of a 256K budget but together
  // past the share of all of them.
  for (int m = 0; m < 6; ++m) {
    db += "\nmid" + std::to_string(m) + "(M)\n";
    for (int i = 0; i < 800; ++i) db += word(6) + "\n";
  }
  return db;
}

struct fixture {
  tempdir dir;
  std::string db = dir.file("database");
  fixture() { writeall(db, spilldatabase()); }
  runresult run(std::vector<std::string> args, const std::string& out, long filesizelimit = 0) {
    args.push_back(db);
    args.push_back(out);
    return runbinary(args, "", 0, filesizelimit);
  }
};

TEST(spill, everypathmatchestherunwithoutalimit) {
  fixture f;
  const std::string plainout = f.dir.file("plain");
  const runresult plain = f.run({}, plainout);
  ASSERT_EQ(plain.status, 0) << plain.err;
  const std::string want = readall(plainout);
  ASSERT_GT(want.size(), size_t{4} << 20);
  const std::vector<std::vector<std::string>> sets = {
      {"--memory", "256K"}, {"--memory", "64K"}, {"--memory", "256K", "--threads", "1"}};
  for (const auto& extra : sets) {
    std::vector<std::string> args = extra;
    args.push_back("--tmpdir");
    args.push_back(f.dir.path());
    SCOPED_TRACE(extra[1]);
    const std::string out = f.dir.file("limited");
    const runresult got = f.run(args, out);
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(got.err, plain.err);
    EXPECT_EQ(got.out, plain.out);
    EXPECT_TRUE(readall(out) == want) << "the output files differ";
  }
  // Nothing is left in the temporary directory.
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(f.dir.path()))
    if (e.path().filename() != "database" && e.path().filename() != "plain" &&
        e.path().filename() != "limited")
      left.push_back(e.path().filename());
  EXPECT_TRUE(left.empty()) << left.front();
}

// A database that cannot be mapped (a pipe) goes on into a temporary file
// past a quarter of the budget.
TEST(spill, pipedatabase) {
  fixture f;
  const std::string plainout = f.dir.file("plain");
  const runresult plain = f.run({}, plainout);
  ASSERT_EQ(plain.status, 0);
  const std::string fifo = f.dir.file("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string text = readall(f.db);
  const pid_t writerpid = ::fork();
  ASSERT_GE(writerpid, 0);
  if (writerpid == 0) {  // writes the database into the pipe, then ends
    const int fd = ::open(fifo.c_str(), O_WRONLY);
    size_t done = 0;
    while (fd >= 0 && done < text.size()) {
      const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    ::_exit(done == text.size() ? 0 : 1);
  }
  const std::string out = f.dir.file("out");
  const runresult got = runbinary({"--memory", "256K", "--tmpdir", f.dir.path(), fifo, out});
  int wstatus = 0;
  ::waitpid(writerpid, &wstatus, 0);
  EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0);
  EXPECT_EQ(got.status, 0) << got.err;
  EXPECT_EQ(got.out, plain.out);
  EXPECT_TRUE(readall(out) == readall(plainout)) << "the output files differ";
}

TEST(spill, smallbudgetneedsthetemporarydirectoryandthedefaultdoesnot) {
  fixture f;
  const std::string missing = f.dir.file("missing");
  const runresult spilled = f.run({"--memory", "256K", "--tmpdir", missing}, f.dir.file("out"));
  EXPECT_EQ(spilled.status, exitfailure);
  EXPECT_EQ(spilled.err, errtempfile(missing, "No such file or directory") + "\n");
  const runresult within = f.run({"--tmpdir", missing}, f.dir.file("out"));
  EXPECT_EQ(within.status, 0) << within.err;
}

TEST(spill, temporarydirectoryfaults) {
  fixture f;
  const std::string plainout = f.dir.file("plain");
  ASSERT_EQ(f.run({}, plainout).status, 0);
  const std::string want = readall(plainout);
  const std::string notadir = f.dir.file("afile");
  writeall(notadir, "x");
  const std::string readonly = f.dir.file("readonly");
  ::mkdir(readonly.c_str(), 0500);
  struct tc {
    std::string name, dir, reason;
    long filesizelimit;
  };
  std::vector<tc> cases = {
      {"missing", f.dir.file("missing"), "No such file or directory", 0},
      {"not a directory", notadir, "Not a directory", 0},
      // The runs of the first relation pass the limit.
      {"full", f.dir.path(), "File too large", 200000},
  };
  if (::geteuid() != 0)  // the superuser writes anywhere
    cases.push_back({"unwritable", readonly, "Permission denied", 0});
  for (const tc& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = f.dir.file("out");
    const runresult got = f.run({"--memory", "256K", "--tmpdir", c.dir}, out, c.filesizelimit);
    EXPECT_EQ(got.status, exitfailure);
    EXPECT_EQ(got.err, errtempfile(c.dir, c.reason) + "\n");
    // Nothing was printed before the first relation was read.
    EXPECT_EQ(readall(out), "");
  }
}

// A temporary file that fills up in the rule phase: the output keeps every
// relation read, whole, and nothing after them.
TEST(spill, outputendsatthelastcompleterelation) {
  tempdir dir;
  std::string db = "p(A,B,C,D):-big(A,B),big2(C,D).\n\nfirst(A)\n1\n2\n\nbig(A,B)\n";
  for (int i = 0; i < 2000; ++i) db += std::to_string(i) + ",v" + std::to_string(i % 7) + "\n";
  db += "\nbig2(C,D)\n";
  for (int i = 0; i < 100; ++i) db += std::string("c").append(std::to_string(i)).append(",d\n");
  const std::string path = dir.file("database");
  writeall(path, db);
  const std::string plainout = dir.file("plain");
  ASSERT_EQ(runbinary({path, plainout}).status, 0);
  const std::string plain = readall(plainout);
  const size_t readphase = plain.find("\n\nfirst(A)\n");  // the final listing starts there
  ASSERT_NE(readphase, std::string::npos);
  // Each file may grow to 100,000 bytes: the output's reading phase and the
  // runs of big fit, the 200,000 rows of the product do not.
  ASSERT_LT(readphase + 2, size_t{100000});
  const std::string out = dir.file("out");
  const runresult got =
      runbinary({"--memory", "64K", "--tmpdir", dir.path(), path, out}, "", 0, 100000);
  EXPECT_EQ(got.status, exitfailure);
  EXPECT_EQ(got.err, errtempfile(dir.path(), "File too large") + "\n");
  EXPECT_EQ(got.out, "p(A,B,C,D):-big(A,B),big2(C,D).\n");
  EXPECT_EQ(readall(out), plain.substr(0, readphase + 2));
}

// Keys repeated on both sides of a join under a budget: each key's rows
// meet ten times as many, so a block of one side joins to ten blocks of
// result. Memory stays within the budget and 32M for the program.
TEST(spill, manytomanyjoinstayswithinthebudget) {
#ifdef RELRULES_SANITIZED
  GTEST_SKIP() << "the sanitizers' shadow memory is not the program's";
#endif
  tempdir dir;
  std::string db = "j(K,A,B):-r(K,A),s(K,B).\n\nr(K,A)\n";
  unsigned seed = 3;
  const auto key = [&] {
    seed = seed * 1103515245u + 12345u;
    return std::string("k").append(std::to_string((seed >> 8) % 30000));
  };
  for (int i = 0; i < 300000; ++i) db.append(key()).append(",a").append(std::to_string(i)) += '\n';
  db += "\ns(K,B)\n";
  for (int i = 0; i < 300000; ++i) db.append(key()).append(",b").append(std::to_string(i)) += '\n';
  const std::string path = dir.file("database");
  writeall(path, db);
  // Measured by time(1), which forks the run from its own small process: a
  // child forked from this one would count the test's memory as its own.
  if (::access("/usr/bin/time", X_OK) != 0) GTEST_SKIP() << "/usr/bin/time is not installed";
  const std::string peak = dir.file("peak");
  const std::string cmd = "/usr/bin/time -f %M -o '" + peak + "' '" + RELRULES_BINARY +
                          "' --memory 16M --tmpdir '" + dir.path() + "' '" + path + "' '" +
                          dir.file("out") + "' >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_LT(std::stol(readall(peak)), (16 + 32) << 10) << "KiB at the peak";
}

// The estimate that decides when rows are written out counts cells, rows
// and value bytes, those of rows too wide to be read whole included.
TEST(spill, residentbytesestimatestherowsmemory) {
  struct tc {
    const char* what;
    int rows, width;
    size_t (*length)(int k);  // of value k of a row
  };
  const tc cases[] = {
      {"narrow rows of values of several lengths", 10, 5, [](int k) { return size_t(1 + k); }},
      {"more rows than are sampled", 500, 3, [](int) { return size_t{20}; }},
      {"wide rows of short values", 4, 10000, [](int) { return size_t{2}; }},
      {"wide rows of values of several lengths", 4, 10000, [](int k) { return size_t(1 + k % 7); }},
      {"wide rows of long values", 2, 1000, [](int) { return size_t{200}; }},
  };
  for (const tc& c : cases) {
    SCOPED_TRACE(c.what);
    rows rs(c.rows);
    uint64_t bytes = 0;
    for (auto& r : rs)
      for (int k = 0; k < c.width; ++k) {
        r.emplace_back(c.length(k), 'v');
        bytes += c.length(k);
      }
    const uint64_t exact = 8 * uint64_t(c.rows) * c.width + 16 * uint64_t(c.rows) + bytes;
    const double estimate = static_cast<double>(residentbytes(storeof(rs)));
    EXPECT_NEAR(estimate, static_cast<double>(exact), 0.05 * static_cast<double>(exact));
  }
}

// The peak resident memory, in KiB, of one run of the binary with `args`,
// measured by time(1) (see above); -1 when the run fails.
long peakkib(const tempdir& dir, const std::string& args) {
  const std::string peak = dir.file("peak");
  const std::string cmd = "/usr/bin/time -f %M -o '" + peak + "' '" + RELRULES_BINARY + "' " +
                          args + " >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) return -1;
  return std::stol(readall(peak));
}

// Rows under 1M but each larger than a block: the runs they are written
// to are merged few at a time, so that printing stays within the budget and
// 32M for the program.
TEST(spill, rowsbelowamegabytestaywithinthebudget) {
#ifdef RELRULES_SANITIZED
  GTEST_SKIP() << "the sanitizers' shadow memory is not the program's";
#endif
  if (::access("/usr/bin/time", X_OK) != 0) GTEST_SKIP() << "/usr/bin/time is not installed";
  // `n` rows in no order, row i starting with its number in another order.
  const auto relation = [](int n, const std::string& rest) {
    std::string text = "r(X)\n";
    for (int i = 0; i < n; ++i) text += std::to_string((i * 37) % n + 100) + rest + "\n";
    return text + "\n";
  };
  std::string wide;
  for (int k = 0; k < 100000; ++k) wide += ",ab";
  struct tc {
    const char* what;
    std::string relation;
  };
  const tc cases[] = {
      {"60 rows of 100,000 values", relation(60, wide)},
      {"40 rows of one value of 900K", relation(40, std::string(900000, 'v'))},
  };
  // The default thread count is the machine's; many threads read rows in
  // pieces side by side, and those pieces must fit the budget too. One
  // thread reads rows one by one, a long one in windows.
  for (const tc& c : cases) {
    SCOPED_TRACE(c.what);
    tempdir dir;
    writeall(dir.file("database"), "\n" + c.relation);
    const runresult plain = runbinary({dir.file("database"), dir.file("plain")});
    ASSERT_EQ(plain.status, 0);
    const std::string want = readall(dir.file("plain"));
    for (const std::string threads : {"", "--threads 1 ", "--threads 16 "}) {
      SCOPED_TRACE(threads.empty() ? "default threads" : threads);
      std::filesystem::remove(dir.file("out"));
      const long peak = peakkib(dir, threads + "--memory 4M --tmpdir '" + dir.path() + "' '" +
                                         dir.file("database") + "' '" + dir.file("out") + "'");
      ASSERT_GT(peak, 0);
      EXPECT_LT(peak, (4 + 32) << 10) << "KiB at the peak";
      EXPECT_EQ(readall(dir.file("out")), want);
    }
  }
}

// A row or value far larger than the budget: the run under the budget
// takes no more memory than the same run without one (it may not add a
// copy of the row anywhere: reading, writing it out, reading it back for a
// selection, a projection or a join, printing), and that run holds the file
// once and 12 bytes a value.
TEST(spill, longrowsunderabudgettakenomorethanwithout) {
#ifdef RELRULES_SANITIZED
  GTEST_SKIP() << "the sanitizers' shadow memory is not the program's";
#endif
  if (::access("/usr/bin/time", X_OK) != 0) GTEST_SKIP() << "/usr/bin/time is not installed";
  struct tc {
    const char* what;
    std::string rules;      // the rules block, its empty line included
    std::string relations;  // each a schema line, rows, empty line
    long values;
    std::string derived;  // the relation the rules derive, as printed
  };
  std::string wide = "r(X)\n";
  for (int i = 0; i < 4000000; ++i) wide += i == 0 ? "ab" : ",ab";
  wide += "\n\n";
  const std::string value(32000000, 'v');
  const std::string small = "q(X,Y)\nab,1\ncd,2\n\n";
  const tc cases[] = {
      {"one value of 32M", "\n", "r(X)\n" + value + "\n\n", 1, ""},
      {"one row of 4,000,000 values", "\n", wide, 4000000, ""},
      {"one value of 32M selected by a rule", "s(X):-r(X),X>'a'.\n\n", "r(X)\n" + value + "\n\n", 1,
       "s(X)\n" + value + "\n\n"},
      {"one row of 4,000,000 values selected", "s(X):-r(X),X>'a'.\n\n", wide, 4000000,
       "s(X)\nab\n\n"},
      {"one row of 4,000,000 values projected", "s(X):-r(X).\n\n", wide, 4000000, "s(X)\nab\n\n"},
      {"one row of 4,000,000 values joined with a small relation", "s(X,Y):-r(X),q(X,Y).\n\n",
       wide + small, 4000000, "s(X,Y)\nab,1\n\n"},
  };
  for (const tc& c : cases) {
    SCOPED_TRACE(c.what);
    tempdir dir;
    writeall(dir.file("database"), c.rules + c.relations);
    const std::string files = "'" + dir.file("database") + "' '" + dir.file("out");
    const std::string want = c.relations + c.relations + c.derived;
    const long unlimited = peakkib(dir, files + "'");
    ASSERT_GT(unlimited, 0);
    EXPECT_EQ(readall(dir.file("out")), want);
    const long bounded = peakkib(dir, "--memory 4M --tmpdir '" + dir.path() + "' " + files + "'");
    ASSERT_GT(bounded, 0);
    EXPECT_EQ(readall(dir.file("out")), want);
    const long filekib = static_cast<long>(c.relations.size() >> 10);
    EXPECT_LE(bounded, unlimited + filekib / 4) << "KiB at the peak, against " << unlimited;
    EXPECT_LE(unlimited, filekib + 12 * c.values / 1024 + (24 << 10)) << "KiB at the peak";
  }
}

// A long row among many short ones, read and printed by two threads: its
// values are read a window at a time and its line written a value at a
// time, as with one thread, never gathered whole for a worker.
TEST(spill, longrowinthemiddletakesnomorewithtwothreads) {
#ifdef RELRULES_SANITIZED
  GTEST_SKIP() << "the sanitizers' shadow memory is not the program's";
#endif
  if (::access("/usr/bin/time", X_OK) != 0) GTEST_SKIP() << "/usr/bin/time is not installed";
  std::string db = "\nr(X)\n";
  for (int i = 0; i < 60000; ++i) db += "k" + std::to_string(i * 7919 % 60000) + "\n";
  for (int i = 0; i < 4000000; ++i) db += i == 0 ? "ab" : ",ab";
  db += "\n";
  for (int i = 0; i < 60000; ++i) db += "m" + std::to_string(i * 7919 % 60000) + "\n";
  tempdir dir;
  writeall(dir.file("database"), db + "\n");
  const std::string files = "'" + dir.file("database") + "' '" + dir.file("out") + "'";
  const long one = peakkib(dir, "--threads 1 " + files);
  ASSERT_GT(one, 0);
  const std::string want = readall(dir.file("out"));
  const long two = peakkib(dir, "--threads 2 " + files);
  ASSERT_GT(two, 0);
  EXPECT_TRUE(readall(dir.file("out")) == want);
  EXPECT_LE(two, one + static_cast<long>(db.size() >> 11)) << "KiB at the peak, against " << one;
}

}  // namespace
}  // namespace relrules
