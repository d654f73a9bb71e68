// Randomised cross-checks of the hot paths against plain reference models:
// print's sort, repeat removal and text form; the row reader; select; join.
// The fast paths (uniform rows, prefix keys, hashing) must agree with the
// obvious implementation on ragged rows, empty values, shared prefixes and
// bytes above 127.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>

#include "naturaljoin.h"
#include "parallel.h"
#include "reader.h"
#include "run.h"
#include "testutil.h"

namespace relrules::test {
namespace {

std::string randomvalue(std::mt19937& g, bool allowempty) {
  // Few distinct bytes and short lengths, so that prefixes and repeats are common.
  static const std::string alphabet =
      "ab\x01\x7f\x80\xff"
      "0123456789abcdefgh";
  size_t len = g() % 12;
  if (len == 0 && !allowempty) len = 1;
  std::string v;
  const size_t span = g() % 2 ? 3 : alphabet.size();
  for (size_t i = 0; i < len; ++i) v += alphabet[g() % span];
  return v;
}

rows randomrows(std::mt19937& g, size_t n, size_t width, bool ragged, bool allowempty) {
  rows out;
  for (size_t i = 0; i < n; ++i) {
    if (!out.empty() && g() % 4 == 0) {  // a repeat
      out.push_back(out[g() % out.size()]);
      continue;
    }
    size_t w = ragged ? g() % (width + 2) : width;
    std::vector<std::string> r;
    for (size_t j = 0; j < w; ++j) r.push_back(randomvalue(g, allowempty));
    out.push_back(std::move(r));
  }
  return out;
}

TEST(randomized, printmatchesreference) {
  std::mt19937 g(1);
  for (int round = 0; round < 300; ++round) {
    const size_t width = g() % 4, n = g() % 200;
    const bool ragged = round % 3 == 0;
    rows content = randomrows(g, n, width, ragged, true);
    std::vector<std::string> cols;
    std::vector<int32_t> kinds;
    for (size_t j = 0; j < width; ++j) {
      cols.push_back(std::string(1, static_cast<char>('p' + j)));
      kinds.push_back(static_cast<int32_t>(g() % 3) - 1);
    }
    table t = maketable("t", cols, kinds, content);
    const std::string want = referencetext("t", cols, kinds, content);
    ASSERT_EQ(printed(t), want) << "round " << round;
    ASSERT_EQ(printed(t), want) << "second print, round " << round;  // unchanged
    t.addrows(maketable("u", cols, kinds, content));                 // repeats only
    ASSERT_EQ(printed(t), want) << "after addrows, round " << round;
  }
}

// The sort spreads rows into pieces by their first bytes and splits each
// piece by windows of a few bytes at a time: long shared prefixes (many
// windows deep), values that end inside or at the edge of a window, NUL and
// 0xff bytes, values too long for a cell's length field, and groups large
// enough for every path (spreading, radix, the threaded first split, keys
// loaded again where a span of rows shares them) must all come out in byte
// order.
TEST(randomized, sortordersbyeverybyte) {
  struct shape {
    const char* what;
    size_t rows;
    size_t prefix;   // bytes every value of column 0 starts with
    size_t longest;  // length of the tail after the prefix, at most
    bool ragged;
    size_t huge;  // rows whose column-0 value is 70,000 bytes long
  };
  const shape shapes[] = {
      {"short values", 3000, 0, 4, false, 0},
      {"deep shared prefix", 3000, 40, 9, false, 0},
      {"ragged rows", 3000, 5, 6, true, 0},
      {"values longer than a cell's length field", 200, 3, 3, false, 100},
      {"enough rows for threads", 70000, 2, 6, false, 0},
      {"rows spread into pieces many bytes deep", 100000, 0, 12, false, 0},
      {"a prefix shared by more rows than a piece holds", 70000, 9, 4, false, 0},
  };
  for (const shape& sh : shapes) {
    for (unsigned threads : {1u, 2u}) {
      options settings;
      settings.threads = threads;
      std::mt19937 g(7);
      auto tail = [&](size_t most) {
        static const char bytes[] = {'\0', 'a', 'b', '\xff'};
        std::string v;
        for (size_t k = g() % (most + 1); k > 0; --k) v += bytes[g() % 4];
        return v;
      };
      const std::string prefix(sh.prefix, 'p');
      rows content;
      for (size_t i = 0; i < sh.rows; ++i) {
        if (!content.empty() && g() % 5 == 0) {  // a repeat
          content.push_back(content[g() % content.size()]);
          continue;
        }
        std::vector<std::string> r;
        r.push_back(prefix + (i < sh.huge ? std::string(70000, 'h') : "") + tail(sh.longest));
        const size_t width = sh.ragged ? g() % 4 : 2;
        for (size_t j = 1; j < width; ++j) r.push_back(tail(3));
        if (sh.ragged && width == 0) r.clear();
        content.push_back(std::move(r));
      }
      const std::vector<std::string> cols = {"a", "b"};
      const std::vector<int32_t> kinds = {0, 1};
      table t = maketable("t", cols, kinds, content);
      EXPECT_EQ(printed(t, settings), referencetext("t", cols, kinds, content))
          << sh.what << ", " << threads << " threads";
    }
  }
}

TEST(randomized, readermatchesreference) {
  std::mt19937 g(2);
  static const std::string pieces[] = {"a", "bc", ",", "'", "''", ",,", " ", "x y", "\xff", "9"};
  for (int round = 0; round < 300; ++round) {
    std::string body;
    rows want;
    std::vector<int32_t> wantkinds;
    const size_t nrows = 1 + g() % 20;
    for (size_t i = 0; i < nrows; ++i) {
      std::string line;
      const size_t k = 1 + g() % 8;  // at least one piece: never an empty line
      for (size_t j = 0; j < k; ++j) line += pieces[g() % 10];
      body += line + "\n";
      std::vector<std::string> r;
      std::string cur;
      for (char c : line) {
        if (c != '\'' && c != ',') {
          cur += c;
        } else if (!cur.empty()) {
          r.push_back(cur);
          cur.clear();
          if (i == 0) wantkinds.push_back(c == '\'' ? 1 : 0);
        }
      }
      if (!cur.empty()) {
        r.push_back(cur);
        if (i == 0) wantkinds.push_back(0);
      }
      want.push_back(r);
    }
    const bool endsfile = g() % 2;
    auto db = std::make_shared<std::string>("\nr(a,b)\n" + body + (endsfile ? "" : "\nq(z)\n1\n"));
    const table t = readtables(db, options{}).tables[0];
    ASSERT_EQ(rowsof(t), want) << "round " << round;
    // The first row's kinds; a header column past them has kind 0.
    if (wantkinds.size() < 2) wantkinds.resize(2, 0);
    ASSERT_EQ(kindsof(t), wantkinds) << "round " << round;
  }
}

TEST(randomized, selectandjoinmatchreference) {
  std::mt19937 g(3);
  for (int round = 0; round < 200; ++round) {
    const rows lc = randomrows(g, g() % 60, 3, round % 4 == 0, false);
    const rows rc = randomrows(g, g() % 60, 2, round % 5 == 0, false);
    table l = maketable("l", {"a", "b", "c"}, {0, 1, 0}, lc);
    table r = maketable("r", {"b", "d"}, {1, 0}, rc);

    const std::string constant = randomvalue(g, false);
    const char op = "=<>!"[g() % 4];
    const int col = static_cast<int>(g() % 4) - (round % 7 == 0 ? 1 : 0);
    const std::vector<idx> cols{2, 0, 5};
    rows wantsel;
    auto at = [](const std::vector<std::string>& row, long p) {
      return p >= 0 && static_cast<size_t>(p) < row.size() ? row[static_cast<size_t>(p)]
                                                           : std::string();
    };
    for (const auto& row : lc) {
      const int c = std::string_view(at(row, col)).compare(constant);
      if (op == '=' ? c == 0 : op == '<' ? c < 0 : op == '>' ? c > 0 : true)
        wantsel.push_back({at(row, 2), at(row, 0), at(row, 5)});
    }
    ASSERT_EQ(rowsof(l.select(op, constant, static_cast<idx>(col), cols, options{})), wantsel)
        << "round " << round;

    rows wantjoin;  // left-major product filtered on b, right's b dropped
    for (const auto& x : lc)
      for (const auto& y : rc)
        if (at(x, 1) == at(y, 0)) wantjoin.push_back({at(x, 0), at(x, 1), at(x, 2), at(y, 1)});
    const joinshape shape = shapeof(l, r);
    table j = join(l, r, shape, shape.result, options{});
    ASSERT_EQ(namesof(j), (std::vector<std::string>{"a", "b", "c", "d"}));
    ASSERT_EQ(settled(rowsof(j)), settled(wantjoin)) << "round " << round;
  }
}

}  // namespace
}  // namespace relrules::test

namespace relrules::test {
namespace {

// Copies and a projection that keeps every column in place share their rows
// until one side changes: the other side must never see the change.
TEST(sharing, copiesandprojectionsstayindependent) {
  table t = maketable("t", {"a", "b"}, {0, 1}, {{"y", "2"}, {"x", "1"}, {"y", "2"}});
  const rows before = rowsof(t);
  table copy = t;
  table whole = t.select({0, 1}, options{});
  EXPECT_EQ(whole.name(), "proba");
  EXPECT_EQ(rowsof(whole), before);
  copy.addrow({"z", "9"});
  printed(whole);  // sorts and drops the repeat in `whole` only
  EXPECT_EQ(rowsof(t), before);
  EXPECT_EQ(rowsof(whole), (rows{{"x", "1"}, {"y", "2"}}));
  EXPECT_EQ(copy.rowcount(), 4);
  printed(t);
  EXPECT_EQ(rowsof(copy), (rows{{"y", "2"}, {"x", "1"}, {"y", "2"}, {"z", "9"}}));
  whole.addrows(t);
  EXPECT_EQ(rowsof(t), (rows{{"x", "1"}, {"y", "2"}}));
  EXPECT_EQ(whole.rowcount(), 4);
}

}  // namespace
}  // namespace relrules::test
