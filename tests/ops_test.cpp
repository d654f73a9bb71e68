// Projection, selection and natural join on small relations.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "external.h"
#include "keyindex.h"
#include "naturaljoin.h"
#include "table.h"
#include "testutil.h"

namespace relrules::test {
namespace {

using kinds = std::vector<int32_t>;
using names = std::vector<std::string>;
using positions = std::vector<idx>;
// A position far beyond any column (where a negative one would wrap to).
constexpr idx kfar = static_cast<idx>(-1);

// Columns A, B, C of kinds 0, 1, 2.
table abc(const rows& content) {
  // The kind of a column equals its position here, so the kinds of a projection show which source
  // columns it took: the list {2, 0} must give the kinds {2, 0}.
  return maketable("r", {"A", "B", "C"}, {0, 1, 2}, content);
}

// Projection keeps the order and the repeats of the source rows and names its result "proba". It
// removes no duplicates: the first and third source rows are equal, and both come through.
TEST(select, projection) {
  const rows source = {{"a1", "b1", "c1"}, {"a2", "b2", "c2"}, {"a1", "b1", "c1"}};
  struct tc {
    const char* what;
    positions list;
    names columns;
    kinds sch;
    rows want;
  };
  // An empty list still gives three rows, each without values, so the row count does not depend on
  // there being columns. A position past the last column gives a column with an empty name, kind 0
  // and empty values.
  const tc cases[] = {
      {"reordered", {2, 0}, {"C", "A"}, {2, 0}, {{"c1", "a1"}, {"c2", "a2"}, {"c1", "a1"}}},
      {"repeated", {1, 1}, {"B", "B"}, {1, 1}, {{"b1", "b1"}, {"b2", "b2"}, {"b1", "b1"}}},
      {"all", {0, 1, 2}, {"A", "B", "C"}, {0, 1, 2}, source},
      {"none", {}, {}, {}, {{}, {}, {}}},
      {"beyond the columns", {3, 0}, {"", "A"}, {0, 0}, {{"", "a1"}, {"", "a2"}, {"", "a1"}}},
      {"the largest position", {kfar}, {""}, {0}, {{""}, {""}, {""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const table r = abc(source);
    EXPECT_EQ(contentof(r.select(c.list, options{})),
              (relation{"proba", c.columns, c.sch, c.want}));
    // The source is compared again after the projection, so a select that reordered or emptied its
    // own table would fail.
    EXPECT_EQ(contentof(r), (relation{"r", {"A", "B", "C"}, {0, 1, 2}, source}));
  }
}

TEST(select, projectionofoddrelations) {
  // Without rows the header must still be projected, with the kinds following their columns.
  const table empty = abc({});
  EXPECT_EQ(contentof(empty.select({2, 0}, options{})),
            (relation{"proba", {"C", "A"}, {2, 0}, {}}));
  // Short rows and missing kinds read as empty values and kind 0.
  const table odd = maketable("r", {"A", "B"}, {1}, {{"x"}, {}, {"y", "z", "w"}});
  // The list {1, 0, 2} turns the row {"x"} into "", "x", "", since only position 0 exists in it.
  // The row {"y", "z", "w"} is longer than the header, and position 2 still reads its "w", under a
  // column with an empty name and kind 0.
  EXPECT_EQ(
      contentof(odd.select({1, 0, 2}, options{})),
      (relation{
          "proba", {"B", "A", ""}, {0, 1, 0}, {{"", "x", ""}, {"", "", ""}, {"z", "y", "w"}}}));
}

// Selection tests one column against a value and then projects the passing rows, which keep their
// order and repeats. The tested column col and the projected positions in list are independent of
// each other.
TEST(select, selection) {
  const std::string e = "\xc3\xa9";
  struct tc {
    const char* what;
    char op;
    std::string_view value;
    idx col;
    // The array behind this initializer_list lives as long as the cases array it initializes. A tc
    // copied to somewhere longer-lived would be left with a dangling list.
    std::initializer_list<idx> list;
    rowlist source;  // column A
    rowlist want;
  };
  // Values compare as bytes, not as numbers: "10" is less than "9" because '1' comes before '9',
  // while "90" is not, because "9" is a prefix of it. Bytes compare unsigned, so the two bytes of
  // e sort after "z"; as signed chars they would be negative and sort first.
  const tc cases[] = {
      {"< by bytes", '<', "9", 0, {0}, {{"10"}, {"9"}, {"8"}, {"90"}}, {{"10"}, {"8"}}},
      {"> by bytes", '>', "10", 0, {0}, {{"9"}, {"10"}, {"100"}, {"1"}, {"0"}}, {{"9"}, {"100"}}},
      {"= is exact",
       '=',
       "abc",
       0,
       {0},
       {{"abc "}, {"ABC"}, {"abc"}, {"ab"}, {"abc"}},
       {{"abc"}, {"abc"}}},
      {"quotes are part of the value", '=', "'a'", 0, {0}, {{"a"}, {"'a'"}}, {{"'a'"}}},
      {"capitals before small letters",
       '<',
       "a",
       0,
       {0},
       {{"Z"}, {"a"}, {"b"}, {"B"}},
       {{"Z"}, {"B"}}},
      {"bytes of 128 and above sort last",
       '>',
       "z",
       0,
       {0},
       {{e}, {"z"}, {"~"}, {"A"}},
       {{e}, {"~"}}},
      {"< excludes equal", '<', "b", 0, {0}, {{"b"}, {"a"}}, {{"a"}}},
      {"> excludes equal", '>', "b", 0, {0}, {{"b"}, {"c"}}, {{"c"}}},
      {"any other operator passes every row", '!', "zzz", 0, {0}, {{"a"}, {"b"}}, {{"a"}, {"b"}}},
      {"a nul operator passes every row", '\0', "", 0, {0}, {{"a"}, {"b"}}, {{"a"}, {"b"}}},
      {"tested column beyond the row reads empty", '=', "", 1, {0}, {{"a"}, {"b"}}, {{"a"}, {"b"}}},
      {"the largest tested column reads empty", '>', "", kfar, {0}, {{"a"}}, {}},
      {"empty compares before any value", '<', "a", 7, {0}, {{"x"}}, {{"x"}}},
      {"no positions: one empty row per passing row",
       '<',
       "c",
       0,
       {},
       {{"a"}, {"d"}, {"b"}},
       {{}, {}}},
      {"no rows", '=', "a", 0, {0}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const table r = maketable("r", {"A"}, {1}, torows(c.source));
    const table got = r.select(c.op, c.value, c.col, positions(c.list), options{});
    // The parentheses choose the constructor that takes a count and a value. The lists hold only
    // position 0 or nothing, so the expected header is column A of kind 1 once per position, or
    // empty for an empty list.
    names columns(c.list.size(), "A");
    kinds sch(c.list.size(), 1);
    EXPECT_EQ(contentof(got), (relation{"proba", columns, sch, torows(c.want)}));
    // The source must keep the rows that did not pass as well as those that did.
    EXPECT_EQ(rowsof(r), torows(c.source));
  }
}

TEST(select, selectionprojectsthepassingrows) {
  // Rows one and three are equal and both have B = "x", so "p", "1" is expected twice, followed by
  // the fourth row.
  const table r = abc({{"1", "x", "p"}, {"2", "y", "q"}, {"1", "x", "p"}, {"3", "x", "r"}});
  // The tested column B is left out of the list; equal passing rows stay.
  EXPECT_EQ(contentof(r.select('=', "x", 1, {2, 0}, options{})),
            (relation{"proba", {"C", "A"}, {2, 0}, {{"p", "1"}, {"p", "1"}, {"r", "3"}}}));
  // The values "2" and "3" in column A pass. Position 1 is projected twice, and position 5 lies
  // past the header, which adds an unnamed column of kind 0.
  EXPECT_EQ(contentof(r.select('>', "1", 0, {1, 1, 5}, options{})),
            (relation{"proba", {"B", "B", ""}, {1, 1, 0}, {{"y", "y", ""}, {"x", "x", ""}}}));
}

// The source table is destroyed at the inner brace and the results are read after it. A result
// must therefore own its values or share ownership of them; bare pointers into the source would
// dangle.
TEST(select, resultsoutlivetheirsource) {
  table projected, selected;
  {
    const table r = abc({{std::string(40, 'a'), "b", "c"}});
    projected = r.select({0}, options{});
    selected = r.select('=', "b", 1, {2, 0}, options{});
  }
  EXPECT_EQ(rowsof(projected), (rows{{std::string(40, 'a')}}));
  EXPECT_EQ(rowsof(selected), (rows{{"c", std::string(40, 'a')}}));
}

// A join's result with its rows as a set (row order and repeats are free).
relation settledjoin(const table& l, const table& r) {
  // The shape pairs the columns of the two sides and lists the result's columns. Passing
  // shape.result back as the column list gives the join its natural header.
  const joinshape shape = shapeof(l, r);
  relation out = contentof(join(l, r, shape, shape.result, options{}));
  out.content = settled(out.content);
  return out;
}

// Columns are common when both name and kind are equal, and a joined row must agree on each common
// pair. The result has the left columns followed by the right columns that were not matched; with
// none in common it is the product.
TEST(join, smallrelations) {
  struct side {
    namelist columns;
    kindlist sch;
    rowlist content;
  };
  struct tc {
    const char* what;
    side left, right;
    namelist columns;
    kindlist sch;
    rowlist want;
  };
  // The wanted rows go through settled() just as the result does, so their order and repeats carry
  // no weight. In "repeats multiply" the five rows listed settle to two. In "repeated column on
  // the left" the one right A must equal both left ones, so the left row {"1", "2"} finds no
  // partner.
  const tc cases[] = {
      {"one common column",
       {{"X", "Y"}, {0, 0}, {{"1", "a"}, {"2", "b"}}},
       {{"Y", "Z"}, {0, 0}, {{"a", "p"}, {"a", "q"}, {"c", "t"}}},
       {"X", "Y", "Z"},
       {0, 0, 0},
       {{"1", "a", "p"}, {"1", "a", "q"}}},
      {"two common columns in another order",
       {{"X", "Y"}, {0, 1}, {{"1", "a"}, {"2", "b"}, {"1", "a"}}},
       {{"Y", "Z", "X"},
        {1, 0, 0},
        {{"a", "p", "1"}, {"b", "q", "2"}, {"a", "r", "1"}, {"a", "s", "2"}}},
       {"X", "Y", "Z"},
       {0, 1, 0},
       {{"1", "a", "p"}, {"1", "a", "r"}, {"2", "b", "q"}, {"1", "a", "p"}, {"1", "a", "r"}}},
      {"no common column: product, left-major",
       {{"A"}, {0}, {{"2"}, {"1"}}},
       {{"B", "C"}, {1, 0}, {{"x", "3"}, {"y", "4"}}},
       {"A", "B", "C"},
       {0, 1, 0},
       {{"2", "x", "3"}, {"2", "y", "4"}, {"1", "x", "3"}, {"1", "y", "4"}}},
      {"same name, other kind: not common",
       {{"X"}, {0}, {{"1"}}},
       {{"X"}, {1}, {{"1"}, {"2"}}},
       {"X", "X"},
       {0, 1},
       {{"1", "1"}, {"1", "2"}}},
      {"same kind, other name: not common",
       {{"X"}, {0}, {{"1"}}},
       {{"x"}, {0}, {{"1"}}},
       {"X", "x"},
       {0, 0},
       {{"1", "1"}}},
      {"repeated column on the left",
       {{"A", "A"}, {0, 0}, {{"1", "1"}, {"1", "2"}, {"2", "2"}}},
       {{"A", "B"}, {0, 0}, {{"2", "y"}, {"1", "x"}, {"3", "z"}}},
       {"A", "A", "B"},
       {0, 0, 0},
       {{"1", "1", "x"}, {"2", "2", "y"}}},
      {"repeated column on the right",
       {{"A"}, {0}, {{"1"}, {"2"}}},
       {{"A", "B", "A"},
        {0, 0, 0},
        {{"1", "x", "1"}, {"1", "y", "2"}, {"2", "z", "2"}, {"1", "w", "1"}}},
       {"A", "B"},
       {0, 0},
       {{"1", "x"}, {"1", "w"}, {"2", "z"}}},
      {"left without rows",
       {{"X", "Y"}, {0, 0}, {}},
       {{"Y", "Z"}, {0, 0}, {{"a", "p"}}},
       {"X", "Y", "Z"},
       {0, 0, 0},
       {}},
      {"right without rows",
       {{"X", "Y"}, {0, 0}, {{"1", "a"}}},
       {{"Y", "Z"}, {0, 0}, {}},
       {"X", "Y", "Z"},
       {0, 0, 0},
       {}},
      {"product with an empty side",
       {{"A"}, {0}, {{"1"}}},
       {{"B"}, {0}, {}},
       {"A", "B"},
       {0, 0},
       {}},
      {"zero columns on both sides",
       {{}, {}, {{}, {}}},
       {{}, {}, {{}, {}, {}}},
       {},
       {},
       {{}, {}, {}, {}, {}, {}}},
      {"zero columns on the left",
       {{}, {}, {{}, {}}},
       {{"B"}, {0}, {{"x"}, {"y"}}},
       {"B"},
       {0},
       {{"x"}, {"y"}, {"x"}, {"y"}}},
      {"zero columns and no rows on the left", {{}, {}, {}}, {{"B"}, {0}, {{"x"}}}, {"B"}, {0}, {}},
      {"repeats multiply: k times k",
       {{"X", "Y"}, {0, 1}, {{"1", "a"}, {"2", "b"}, {"1", "a"}}},
       {{"X", "Y"}, {0, 1}, {{"1", "a"}, {"2", "b"}, {"1", "a"}}},
       {"X", "Y"},
       {0, 1},
       {{"1", "a"}, {"1", "a"}, {"2", "b"}, {"1", "a"}, {"1", "a"}}},
      {"values match only when identical",
       {{"X"}, {0}, {{"1"}, {"a"}, {"A"}}},
       {{"X", "Y"}, {0, 0}, {{"01", "p"}, {"a ", "q"}, {"1", "r"}, {"a", "s"}, {"1 ", "t"}}},
       {"X", "Y"},
       {0, 0},
       {{"1", "r"}, {"a", "s"}}},
      {"split points of values matter",
       {{"X", "Y"}, {0, 0}, {{"ab", "c"}, {"a", "bc"}}},
       {{"X", "Y", "Z"}, {0, 0, 0}, {{"a", "bc", "1"}, {"ab", "c", "2"}}},
       {"X", "Y", "Z"},
       {0, 0, 0},
       {{"ab", "c", "2"}, {"a", "bc", "1"}}},
      {"missing kinds read as 0",
       {{"X"}, {}, {{"1"}, {"2"}}},
       {{"X", "Y"}, {0, 1}, {{"2", "q"}}},
       {"X", "Y"},
       {0, 1},
       {{"2", "q"}}},
      {"every right column matched: the agreeing left rows",
       {{"X", "Y"}, {0, 0}, {{"1", "a"}, {"2", "b"}, {"1", "a"}, {"3", "c"}}},
       {{"Y"}, {0}, {{"a"}, {"a"}, {"b"}}},
       {"X", "Y"},
       {0, 0},
       {{"1", "a"}, {"2", "b"}}},
      {"every right column matched by every left row, the left side smaller",
       {{"X"}, {0}, {{"2"}, {"1"}}},
       {{"X"}, {0}, {{"1"}, {"2"}, {"2"}, {"3"}}},
       {"X"},
       {0},
       {{"1"}, {"2"}}},
      {"the left side smaller, a right column kept",
       {{"X"}, {0}, {{"2"}}},
       {{"X", "Z"}, {0, 0}, {{"1", "p"}, {"2", "q"}, {"2", "r"}}},
       {"X", "Z"},
       {0, 0},
       {{"2", "q"}, {"2", "r"}}},
      {"an empty side indexed, the other probed",
       {{"X"}, {0}, {}},
       {{"X", "Z"}, {0, 0}, {{"1", "p"}}},
       {"X", "Z"},
       {0, 0},
       {}},
      {"an empty side indexed, every right column matched",
       {{"X"}, {0}, {}},
       {{"X"}, {0}, {{"1"}}},
       {"X"},
       {0},
       {}},
      {"short rows read as empty values",
       {{"X", "Y"}, {0, 0}, {{"1"}}},
       {{"Y", "Z"}, {0, 0}, {{"", "p"}, {"a", "q"}}},
       {"X", "Y", "Z"},
       {0, 0, 0},
       {{"1", "", "p"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const side& a = c.left;
    const side& b = c.right;
    // A side whose list of kinds is shorter than its columns goes in as it is, for the case where
    // missing kinds read as 0.
    const table l = maketable("l", tonames(a.columns), tokinds(a.sch), torows(a.content));
    const table r = maketable("r", tonames(b.columns), tokinds(b.sch), torows(b.content));
    EXPECT_EQ(settledjoin(l, r),
              (relation{"result", tonames(c.columns), tokinds(c.sch), settled(torows(c.want))}));
    // Both operands must come out of the join with their rows in the original order, whichever
    // side was indexed.
    EXPECT_EQ(rowsof(l), torows(a.content));
    EXPECT_EQ(rowsof(r), torows(b.content));
  }
}

TEST(join, sametableonbothsides) {
  // One object serves as both operands. The two rows "1" pair up in four ways and "2" in one, and
  // the set of these rows is {1, 2}.
  const table t = maketable("t", {"X"}, {0}, {{"1"}, {"2"}, {"1"}});
  EXPECT_EQ(settledjoin(t, t), (relation{"result", {"X"}, {0}, {{"1"}, {"2"}}}));
}

// Both join paths name their result with the columns they are given (the
// plan step's) and read the sides on their headers: in memory, and in pieces
// when a side's rows are in temporary files; a product the same way.
TEST(join, resultcolumnsarethosegiven) {
  // Declared before the tables so that it is destroyed after them: the spilled rows and the result
  // may still use files in this directory.
  tempdir dir;
  options settings;
  settings.tmpdir = dir.path();
  const table l = maketable("l", {"X", "Y"}, {0, 1}, {{"1", "a"}, {"2", "b"}});
  const table r = maketable("r", {"Y", "Z"}, {1, 0}, {{"a", "p"}});
  const table s = maketable("s", {"W"}, {0, 1}, {{"w", "x"}});  // a kind past its header
  // The names differ from those of the sides, and the third kind is 1 where the shape would give 0
  // for Z or W. The printed text shows which was used: values of kind 1 are quoted, so a join that
  // ignored the given columns would print p without quotes.
  const columns named = {{"A", 0}, {"B", 1}, {"C", 1}};
  struct tc {
    const char* what;
    // A reference to r or s, which are declared before the cases and outlive them.
    const table& right;
    std::string text;
  };
  const tc cases[] = {
      {"join", r, "result(A,B,C)\n1,'a','p'\n\n"},
      {"product", s, "result(A,B,C)\n1,'a','w'\n2,'b','w'\n\n"},
  };
  for (const tc& c : cases)
    for (const bool spill : {false, true}) {
      SCOPED_TRACE(::testing::Message() << c.what << (spill ? ", in pieces" : ", in memory"));
      // Copies, because spillrows changes the table it is given, and the in-memory run and the
      // spilled run must both start from the same rows.
      table left = l, right = c.right;
      if (spill) {
        spillrows(left, settings);
        spillrows(right, settings);
      }
      const joinshape shape = shapeof(left, right);
      // The given columns must match the shape in number. The join has X, Y and Z, since its
      // second Y is matched; the product has X, Y and W, as the header of s decides its width. The
      // extra value "x" in its row must not reach the output.
      ASSERT_EQ(shape.result.size(), named.size());
      table j = join(left, right, shape, named, settings);
      EXPECT_EQ(j.header(), named);
      EXPECT_EQ(printed(j, settings), c.text);
    }
}

TEST(join, resultoutlivesitsoperands) {
  // Declared outside the block so that the result is read after both operands are gone; it takes
  // its X from the left and its Y from the right, so neither side's values may be tied to that
  // side's lifetime.
  table result;
  {
    const table l = maketable("l", {"X"}, {0}, {{std::string(30, 'x')}});
    const table r = maketable("r", {"X", "Y"}, {0, 0}, {{std::string(30, 'x'), "y"}});
    const joinshape shape = shapeof(l, r);
    result = join(l, r, shape, shape.result, options{});
  }
  EXPECT_EQ(rowsof(result), (rows{{std::string(30, 'x'), "y"}}));
}

// The join as its definition reads: the product in left-major order, the
// pairs of columns with equal name and kind, the product rows that agree on
// every pair, reduced to the left columns and the unmatched right columns;
// its rows as a set.
relation referencejoin(const relation& l, const relation& r) {
  // This needs sides with a kind for each column and rows exactly as wide as their header: right
  // column j is read at nl + j in the product row, which holds only if the left row has nl values.
  // randomrelation() builds such sides.
  const size_t nl = l.columns.size(), nr = r.columns.size();
  std::vector<std::pair<size_t, size_t>> pairs;
  std::vector<bool> keep(nl + nr, true);
  for (size_t i = 0; i < nl; ++i)
    for (size_t j = 0; j < nr; ++j)
      if (l.sch[i] == r.sch[j] && l.columns[i] == r.columns[j]) {
        // A column may be in several pairs. With A, A on the left and A on the right, both pairs
        // are recorded and both must agree, while the right column is dropped once.
        pairs.push_back({i, nl + j});
        keep[nl + j] = false;
      }
  relation out{"result", {}, {}, {}};
  for (size_t i = 0; i < nl + nr; ++i)
    if (keep[i]) {
      out.columns.push_back(i < nl ? l.columns[i] : r.columns[i - nl]);
      out.sch.push_back(i < nl ? l.sch[i] : r.sch[i - nl]);
    }
  for (const auto& a : l.content)
    for (const auto& b : r.content) {
      std::vector<std::string> product = a;
      product.insert(product.end(), b.begin(), b.end());
      bool agree = true;
      // Without pairs this loop does nothing and agree stays true, which gives the full product.
      for (const auto& [i, j] : pairs) agree = agree && product[i] == product[j];
      if (!agree) continue;
      std::vector<std::string> kept;
      for (size_t i = 0; i < product.size(); ++i)
        if (keep[i]) kept.push_back(product[i]);
      out.content.push_back(kept);
    }
  out.content = settled(out.content);
  return out;
}

// The index finds, for each key, every row of that key, ascending, at sizes
// where the tag bits beside the row positions run from many to few, with
// each key on about three rows and keys that no row has.
template <class U>
void checkindex(idx n, unsigned threads) {
  SCOPED_TRACE(::testing::Message()
               << n << " rows, " << sizeof(U) << "-byte positions, " << threads << " threads");
  // The lower bound of 1 keeps the modulo below from dividing by zero when n is 1 or 2.
  const idx keys = std::max<idx>(1, n / 3);
  rows content;
  // Rows with the same key lie apart in the table instead of side by side. With n = 1000 there are
  // 333 possible keys, and rows 1, 334 and 667 have k7.
  for (idx i = 0; i < n; ++i) content.push_back({"k" + std::to_string((i * 7) % keys), "v"});
  const table t = maketable("t", {"K", "V"}, {0, 0}, content);
  const std::vector<idx> cols{0};
  const keyindex<U> index(t.rows(), cols, threads);
  rows probes;
  // The last five probes, such as k333 to k337 for n = 1000, name keys that no row has, so their
  // wanted list is empty.
  for (idx k = 0; k < keys + 5; ++k) probes.push_back({"k" + std::to_string(k)});
  const table p = maketable("p", {"K"}, {0}, probes);
  // The rows of each key, ascending, worked out once (keys that no row has
  // have none).
  std::vector<std::vector<idx>> rowsofkey(keys + 5);
  // Uses the same formula as the content above, and the two must change together. Going through i
  // upwards leaves each list ascending, the order in which the index has to deliver the rows.
  for (idx i = 0; i < n; ++i) rowsofkey[(i * 7) % keys].push_back(i);
  for (idx k = 0; k < p.rowcount(); ++k) {
    const std::vector<idx>& want = rowsofkey[k];
    std::vector<idx> got;
    // The probe row and the indexed rows are hashed over the same column list, so equal keys get
    // equal hashes. The reverse does not hold: different keys can share a hash, and agree()
    // compares the values to drop such candidates.
    const uint64_t h = keyhash(p.rowat(k), cols);
    index.each(h, [&](idx i) {
      if (agree(p.rowat(k), cols, t.rowat(i), cols)) got.push_back(i);
    });
    ASSERT_EQ(got, want) << "key " << k;
    // The check goes one way only: a key with rows must have a first candidate, whereas for a key
    // without rows nothing is asserted, as a candidate may turn up through a shared hash.
    if (!want.empty()) {
      EXPECT_NE(index.first(h), index.none);
    }
  }
}

TEST(join, keyindexfindseveryrowofakey) {
  // Both position widths run on one thread first, from a single row up to 70000, so that a failure
  // here does not depend on threads.
  for (idx n : {1, 2, 3, 5, 64, 1000, 4097, 70000}) {
    checkindex<uint32_t>(n, 1);
    checkindex<uint64_t>(n, 1);
  }
  checkindex<uint32_t>(70000, 2);
  // Rows placed in several ranges of buckets, from chunks of rows counted
  // and spread by two threads.
  checkindex<uint32_t>(300000, 2);
  checkindex<uint64_t>(300000, 2);
}

// A relation of up to three columns named A or B, mostly of kind 0, and up
// to six rows of the values 1, 2 and 01 (repeats likely).
relation randomrelation(std::mt19937& rng, const std::string& name) {
  // Gives a number from 0 to n - 1. n must be at least 1, as n - 1 would wrap around for 0.
  auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
  const std::string columnnames[] = {"A", "B"};
  const std::string values[] = {"1", "2", "01"};
  relation c{name, {}, {}, {}};
  // One relation in eight has no columns; the others have one to three. The height is 0 to 6, so
  // sides without rows come up too, as do rows without values.
  const size_t width = pick(8) == 0 ? 0 : 1 + pick(3), height = pick(7);
  for (size_t i = 0; i < width; ++i) {
    c.columns.push_back(columnnames[pick(2)]);
    // About one column in four has kind 1, so that columns of equal name but different kind, which
    // must not match, occur as well.
    c.sch.push_back(pick(4) == 0 ? 1 : 0);
  }
  for (size_t k = 0; k < height; ++k) {
    std::vector<std::string> row;
    for (size_t i = 0; i < width; ++i) row.push_back(values[pick(3)]);
    c.content.push_back(row);
  }
  return c;
}

TEST(join, agreeswithreferenceonrandomrelations) {
  // The fixed seed makes the generator repeat the same numbers on each run, so a failure can be
  // reproduced with the same standard library.
  std::mt19937 rng(7);
  size_t matched = 0;
  for (int n = 0; n < 400; ++n) {
    const relation l = randomrelation(rng, "l"), r = randomrelation(rng, "r");
    const relation want = referencejoin(l, r);
    SCOPED_TRACE(::testing::PrintToString(l) + " join " + ::testing::PrintToString(r));
    const table lt = maketable(l.name, l.columns, l.sch, l.content);
    const table rt = maketable(r.name, r.columns, r.sch, r.content);
    ASSERT_EQ(settledjoin(lt, rt), want);
    // Fewer result columns than both sides have together means that a right column was matched.
    // Products and empty results are left out of the count, since they say little about matching.
    if (want.columns.size() < l.columns.size() + r.columns.size() && !want.content.empty())
      ++matched;
  }
  EXPECT_GT(matched, 60u);  // enough joins on common columns that yield rows
}

// A join of printed (sorted, distinct) relations may mark its result sorted
// and distinct, so that printing it skips the sort: whenever it does, the
// rows must be so. Small random relations, some printed, then relations
// large enough for the probe to run in pieces on two threads.
TEST(join, resultmarkedsortedonlywhenitis) {
  std::mt19937 rng(11);
  size_t marked = 0;
  for (int n = 0; n < 2000; ++n) {
    const relation l = randomrelation(rng, "l"), r = randomrelation(rng, "r");
    SCOPED_TRACE(::testing::PrintToString(l) + " join " + ::testing::PrintToString(r));
    table lt = maketable(l.name, l.columns, l.sch, l.content);
    table rt = maketable(r.name, r.columns, r.sch, r.content);
    // For n % 4 equal to 1 the left side stays unprinted, for 2 the right side; for 0 and 3 both
    // are printed. The mix covers joins where only one operand is in sorted order.
    if (n % 4 != 1) printed(lt);  // some sides left in their order
    if (n % 4 != 2) printed(rt);
    const joinshape shape = shapeof(lt, rt);
    const table j = join(lt, rt, shape, shape.result, options{});
    // A result without the mark claims nothing and is passed over. The test is one-sided: a
    // missing mark fails only through the count after the loop.
    if (!j.rows().normal()) continue;
    ++marked;
    // firstoutoforder() equals the row count when no row breaks the order, so a smaller number
    // points at the offending row.
    ASSERT_EQ(firstoutoforder(j), j.rowcount()) << ::testing::PrintToString(rowsof(j));
  }
  // Without this bound the loop would also pass if no join set the mark.
  EXPECT_GT(marked, 200u);

  rows lrows, rrows;
  // The values of X are distinct, and Y runs from 0 to 976. On the right, 3000 rows spread over
  // 1000 values of Y give three rows for each, so each left row finds exactly three partners.
  for (int i = 0; i < 40000; ++i)
    lrows.push_back({"x" + std::to_string(i), std::to_string(i % 977)});
  for (int i = 0; i < 3000; ++i)
    rrows.push_back({std::to_string(i % 1000), "z" + std::to_string(i)});
  table lt = maketable("l", {"X", "Y"}, {0, 0}, lrows);
  table rt = maketable("r", {"Y", "Z"}, {0, 0}, rrows);
  printed(lt);
  printed(rt);
  const joinshape shape = shapeof(lt, rt);
  options two;
  two.threads = 2;
  const table j = join(lt, rt, shape, shape.result, two);
  EXPECT_EQ(j.rowcount(), 40000u * 3);
  ASSERT_TRUE(j.rows().normal());
  EXPECT_EQ(firstoutoforder(j), j.rowcount());
  // With the sides swapped the shape has to be computed anew, since it depends on which side is
  // left. The result leads with rt's columns Y and Z, but its rows follow lt, so it may not carry
  // the mark.
  const table back = join(rt, lt, shapeof(rt, lt), shapeof(rt, lt).result, two);
  EXPECT_FALSE(back.rows().normal());  // probed in the order of lt's rows

  // A right side with a few more rows than the left is indexed all the
  // same, so that the result comes out sorted in the left's order.
  rows more = rrows;
  // This makes 40100 rows, 100 more than the left side has. The values 0 to 99 of Y occur 41 times
  // and the other values 40 times.
  for (int i = 3000; i < 40100; ++i)
    more.push_back({std::to_string(i % 1000), "z" + std::to_string(i)});
  table bigger = maketable("r", {"Y", "Z"}, {0, 0}, more);
  printed(bigger);
  // The shape of lt and rt can be reused because bigger has the same column names and kinds as rt;
  // only its rows differ.
  const table k = join(lt, bigger, shape, shape.result, two);
  // Guards the premise of this part: if printing had dropped rows from bigger, the right side
  // might no longer be the larger one.
  ASSERT_GT(bigger.rowcount(), lt.rowcount());
  ASSERT_TRUE(k.rows().normal());
  EXPECT_EQ(firstoutoforder(k), k.rowcount());
  // Counts the right rows for each value of Y, then adds up the counts over the left rows: 4100
  // left rows have Y below 100 and find 41 partners, the other 35900 find 40, which makes 1604100
  // rows.
  std::map<std::string, size_t> partners;
  for (const auto& r : more) ++partners[r[0]];
  size_t want = 0;
  for (const auto& l : lrows) want += partners[l[1]];
  EXPECT_EQ(k.rowcount(), want);
}

}  // namespace
}  // namespace relrules::test
