// The relation record: construction, copies, rows, and the text form.
#include "table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>

#include "external.h"
#include "sort.h"
#include "testutil.h"

namespace relrules::test {
namespace {

using kinds = std::vector<int32_t>;
using names = std::vector<std::string>;
using namespace std::string_view_literals;

// Columns as the record keeps them: the header's, each with its kind, and
// the kinds of first-row values past the header.
TEST(table, constructors) {
  struct tc {
    const char* what;
    std::function<table()> make;
    std::string name;
    columns header;
    kinds extra;
  };
  const tc cases[] = {
      {"default", [] { return table(); }, "", {}, {}},
      {"header columns as given",
       [] {
         return table("r", columns{{"a", 1}, {"b", 0}, {"a", 5}});
       },
       "r",
       {{"a", 1}, {"b", 0}, {"a", 5}},
       {}},
      {"no columns", [] { return table("r", columns{}); }, "r", {}, {}},
      {"names with a first row's kinds",
       [] {
         return table("r", {"a", "b"}, {0, 1});
       },
       "r",
       {{"a", 0}, {"b", 1}},
       {}},
      {"kinds past the names",
       [] {
         return table("r", {"a", "b"}, {0, 1, 5, 0});
       },
       "r",
       {{"a", 0}, {"b", 1}},
       {5, 0}},
      {"fewer kinds than names: kind 0",
       [] {
         return table("", {"a", "b"}, {-1});
       },
       "",
       {{"a", -1}, {"b", 0}},
       {}},
      {"no kinds (no first row)", [] { return table("r", {"a"}, {}); }, "r", {{"a", 0}}, {}},
      {"no names, a first row's kinds",
       [] {
         return table("r", names{}, {1, 0});
       },
       "r",
       {},
       {1, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    table t = c.make();
    EXPECT_EQ(t.name(), c.name);
    EXPECT_EQ(t.header(), c.header);
    EXPECT_EQ(t.width(), c.header.size());
    EXPECT_EQ(t.extrakinds(), c.extra);
    const idx w = c.header.size();
    for (idx j = 0; j <= w + c.extra.size(); ++j) {
      const int32_t kind = j < w ? c.header[j].kind : j - w < c.extra.size() ? c.extra[j - w] : 0;
      EXPECT_EQ(t.kindat(j), kind) << j;
      EXPECT_EQ(t.nameat(j), j < w ? c.header[j].name : "") << j;
    }
    EXPECT_EQ(t.rowcount(), 0);
    EXPECT_TRUE(rowsof(t).empty());
    const table f = t.frame();
    EXPECT_EQ(f.name(), c.name);
    EXPECT_EQ(f.header(), c.header);
    EXPECT_EQ(f.extrakinds(), c.extra);
  }
}

// setkinds replaces every kind, and the extra kinds with them; the header's
// names and width never change.
TEST(table, kindsandnamechangewholesale) {
  table t("r", {"a", "b", "c"}, {1, 1, 1});
  t.setkinds({});
  EXPECT_EQ(kindsof(t), (kinds{0, 0, 0}));
  t.setkinds({0, 1});
  EXPECT_EQ(kindsof(t), (kinds{0, 1, 0}));
  t.setkinds({1, 0, 1, 1, 0});
  EXPECT_EQ(t.header(), (columns{{"a", 1}, {"b", 0}, {"c", 1}}));
  EXPECT_EQ(t.extrakinds(), (kinds{1, 0}));
  t.setkinds({1});
  EXPECT_EQ(t.header(), (columns{{"a", 1}, {"b", 0}, {"c", 0}}));
  EXPECT_TRUE(t.extrakinds().empty());
  t.rename("s");
  std::string got = t.name();
  got += "x";  // a copy: the relation keeps its name
  EXPECT_EQ(t.name(), "s");
  EXPECT_EQ(namesof(t), (names{"a", "b", "c"}));
}

TEST(table, rowskeepinsertionorderandrepeatsuntilprinted) {
  table t("r", {"a"}, {0});
  t.addrow({"b"});
  t.addrow({});
  t.addrow({"a", "x"});
  t.addrow({"b"});
  EXPECT_EQ(t.rowcount(), 4);
  EXPECT_TRUE(t.rowat(1).empty());
  EXPECT_EQ(rowsof(t), (rows{{"b"}, {}, {"a", "x"}, {"b"}}));
  printed(t);
  EXPECT_EQ(rowsof(t), (rows{{}, {"a", "x"}, {"b"}}));
  EXPECT_EQ(namesof(t), (names{"a"}));
  EXPECT_EQ(kindsof(t), (kinds{0}));
}

TEST(table, copiesareindependent) {
  const table source = maketable("r", {"a", "b"}, {0, 1}, {{"2", "y"}, {"1", "x"}});
  const rows before = rowsof(source);

  table copy = source;
  copy.addrow({"0", "z"});
  copy.rename("c");
  copy.setkinds({7, 1});
  // New column names for the copy, its rows kept.
  table renamed("c", {"renamed", "b"}, kindsof(copy));
  renamed.addrows(copy);
  copy = renamed;
  EXPECT_EQ(namesof(copy), (names{"renamed", "b"}));
  EXPECT_EQ(kindsof(copy), (kinds{7, 1}));
  printed(copy);

  table assigned("other", {"q"}, {1});
  assigned.addrow({"old"});
  assigned = source;
  EXPECT_EQ(rowsof(assigned), before);
  EXPECT_EQ(assigned.name(), "r");
  assigned.addrow({"3", "w"});
  assigned.rename("d");

  EXPECT_EQ(source.name(), "r");
  EXPECT_EQ(namesof(source), (names{"a", "b"}));
  EXPECT_EQ(kindsof(source), (kinds{0, 1}));
  EXPECT_EQ(rowsof(source), before);
  EXPECT_EQ(rowsof(copy), (rows{{"0", "z"}, {"1", "x"}, {"2", "y"}}));
  EXPECT_EQ(rowsof(assigned), (rows{{"2", "y"}, {"1", "x"}, {"3", "w"}}));

  // Changing the source afterwards leaves the copies alone as well.
  table source2 = source;
  table copy2 = source2;
  source2.addrow({"9", "9"});
  printed(source2);
  EXPECT_EQ(rowsof(copy2), before);
}

TEST(table, copyoutlivesitssource) {
  table copy;
  {
    table source("r", {"a"}, {0});
    source.addrow({std::string(100, 'v')});
    copy = source;
    table other("s", {"a"}, {0});
    other.addrow({"w"});
    copy.addrows(other);
  }
  copy.addrow({"x"});
  EXPECT_EQ(rowsof(copy), (rows{{std::string(100, 'v')}, {"w"}, {"x"}}));
}

TEST(table, selfassignmentchangesnothing) {
  table t = maketable("r", {"a", "b"}, {1, 0}, {{"x", "1"}, {"x", "1"}, {}});
  table& alias = t;
  t = alias;
  EXPECT_EQ(t.name(), "r");
  EXPECT_EQ(namesof(t), (names{"a", "b"}));
  EXPECT_EQ(kindsof(t), (kinds{1, 0}));
  EXPECT_EQ(rowsof(t), (rows{{"x", "1"}, {"x", "1"}, {}}));
}

// A selection of whole rows, in order, from printed (sorted, distinct) rows
// needs no sort; any other selection is sorted when printed.
TEST(table, selectionofsortedrowsstayssorted) {
  table r("r", {"X", "Y"}, {0, 1});
  for (const char* x : {"9", "1", "7", "3", "9", "5"}) r.addrow({x, "y"});
  printed(r);
  ASSERT_TRUE(r.rows().normal());
  table whole = r.select('>', "4", 0, {0, 1}, options{});
  EXPECT_TRUE(whole.rows().normal());
  EXPECT_EQ(printed(whole), "proba(X,Y)\n5,'y'\n7,'y'\n9,'y'\n\n");
  for (const std::vector<idx>& positions : {std::vector<idx>{1, 0}, std::vector<idx>{0}}) {
    table part = r.select('>', "4", 0, positions, options{});
    EXPECT_FALSE(part.rows().normal());
  }
  table ragged("r", {"X", "Y"}, {0, 0});
  ragged.addrow({"1"});
  ragged.addrow({"1", ""});
  printed(ragged);
  table padded = ragged.select('<', "2", 0, {0, 1}, options{});
  EXPECT_FALSE(padded.rows().normal());
  EXPECT_EQ(printed(padded), "proba(X,Y)\n1,\n\n");
}

TEST(table, printtextandorder) {
  struct tc {
    const char* what;
    std::string_view name;
    namelist columns;
    kindlist sch;
    rowlist in;        // in insertion order
    std::string text;  // what print writes
    rowlist after;     // the rows held after print
  };
  const std::string e = "\xc3\xa9";  // bytes 195 169
  const tc cases[] = {
      {"numbers as text, repeats removed",
       "r",
       {"a", "b"},
       {1, 0},
       {{"y", "2"}, {"x", "10"}, {"x", "9"}, {"y", "2"}},
       "r(a,b)\n'x',10\n'x',9\n'y',2\n\n",
       {{"x", "10"}, {"x", "9"}, {"y", "2"}}},
      {"capitals before small letters",
       "r",
       {"a"},
       {0},
       {{"b"}, {"a"}, {"B"}, {"Z"}, {"A"}},
       "r(a)\nA\nB\nZ\na\nb\n\n",
       {{"A"}, {"B"}, {"Z"}, {"a"}, {"b"}}},
      {"a prefix first",
       "r",
       {"a"},
       {0},
       {{"abc"}, {"a"}, {"ab"}},
       "r(a)\na\nab\nabc\n\n",
       {{"a"}, {"ab"}, {"abc"}}},
      {"bytes of 128 and above last",
       "r",
       {"a"},
       {0},
       {{e}, {"z"}, {"\x80"}, {"~"}, {"\x7f"}},
       "r(a)\nz\n~\n\x7f\n\x80\n" + e + "\n\n",
       {{"z"}, {"~"}, {"\x7f"}, {"\x80"}, {e}}},
      {"rows by first value, then length",
       "r",
       {"a", "b"},
       {0, 0},
       {{"b", "a"}, {"a", "b"}, {"a"}, {"a", "z"}},
       "r(a,b)\na\na,b\na,z\nb,a\n\n",
       {{"a"}, {"a", "b"}, {"a", "z"}, {"b", "a"}}},
      {"values equal in their first eight bytes",
       "r",
       {"a"},
       {0},
       {{"abcdefghij2"}, {"abcdefghij10"}, {"abcdefgh"}, {"abcdefghij2"}},
       "r(a)\nabcdefgh\nabcdefghij10\nabcdefghij2\n\n",
       {{"abcdefgh"}, {"abcdefghij10"}, {"abcdefghij2"}}},
      {"a nul byte sorts after the end of a value",
       "r",
       {"a"},
       {0},
       {{"a\0b"sv}, {"a"}, {"a\0"sv}},
       std::string("r(a)\na\na\0\na\0b\n\n", 15),
       {{"a"}, {"a\0"sv}, {"a\0b"sv}}},
      {"empty rows first, once",
       "r",
       {"a"},
       {0},
       {{"a"}, {}, {}, {""}},
       "r(a)\n\n\na\n\n",
       {{}, {""}, {"a"}}},
      {"no rows", "r", {"a", "b"}, {0, 0}, {}, "r(a,b)\n\n", {}},
      {"no column names, no rows", "r", {}, {}, {}, "r(\n", {}},
      {"no column names: the first row continues the header",
       "r",
       {},
       {},
       {{"2"}, {"1"}},
       "r(1\n2\n\n",
       {{"1"}, {"2"}}},
      {"empty name", "", {"a"}, {1}, {{"x"}}, "(a)\n'x'\n\n", {{"x"}}},
      {"kind 2 quotes, kind -1 is bare",
       "r",
       {"a", "b"},
       {2, -1},
       {{"x", "y"}},
       "r(a,b)\n'x',y\n\n",
       {{"x", "y"}}},
      {"quoting follows the kind, not the value",
       "r",
       {"a", "b"},
       {1, 0},
       {{"12", "abc"}},
       "r(a,b)\n'12',abc\n\n",
       {{"12", "abc"}}},
      {"kinds past the header quote the values there, and no name is printed for them",
       "r",
       {"a"},
       {0, 1},
       {{"x", "y", "z"}, {"w"}},
       "r(a)\nw\nx,'y',z\n\n",
       {{"w"}, {"x", "y", "z"}}},
      {"positions beyond the kinds are bare",
       "r",
       {"a"},
       {1},
       {{"a", "b", "c"}},
       "r(a)\n'a',b,c\n\n",
       {{"a", "b", "c"}}},
      {"short rows print their own values",
       "r",
       {"a", "b", "c"},
       {1, 1, 1},
       {{"x"}},
       "r(a,b,c)\n'x'\n\n",
       {{"x"}}},
      {"empty values",
       "r",
       {"a", "b", "c"},
       {1, 0, 1},
       {{"", "", ""}, {"", "", "x"}},
       "r(a,b,c)\n'',,''\n'',,'x'\n\n",
       {{"", "", ""}, {"", "", "x"}}},
      {"empty bare values leave commas together",
       "r",
       {"a", "b"},
       {0, 0},
       {{"", ""}},
       "r(a,b)\n,\n\n",
       {{"", ""}}},
      {"nothing escaped",
       "r,s",
       {"a'", "b)"},
       {1, 0},
       {{"x'y", "1,2"}},
       "r,s(a',b))\n'x'y',1,2\n\n",
       {{"x'y", "1,2"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    table t = maketable(std::string(c.name), tonames(c.columns), tokinds(c.sch), torows(c.in));
    EXPECT_EQ(printed(t), c.text);
    EXPECT_EQ(rowsof(t), torows(c.after));
    EXPECT_EQ(printed(t), c.text) << "printed a second time";
    EXPECT_EQ(rowsof(t), torows(c.after));
    EXPECT_EQ(t.name(), c.name);
    EXPECT_EQ(namesof(t), tonames(c.columns));
    EXPECT_EQ(kindsof(t), tokinds(c.sch));
  }
}

// Rows that arrive in order (as a join that probes a sorted relation makes
// them) skip the sort; one row out of place anywhere must still be caught,
// including at the seams where the check is split between threads.
TEST(table, rowsalmostinorderaresortedanddistinct) {
  constexpr int kcount = 100000;
  rows inorder;
  for (int i = 0; i < kcount; ++i) {
    char key[16];
    std::snprintf(key, sizeof key, "%07d", i / 2);  // each row twice
    inorder.push_back({key, i % 4 < 2 ? "a" : "b"});
  }
  const int misplaced[] = {-1, 0, 1, 63, 64, 65, kcount / 2, kcount / 2 + 32, kcount - 1};
  for (int at : misplaced) {
    SCOPED_TRACE(at);
    rows in = inorder;
    if (at >= 0) in[at] = {"9999999", "z"};
    rows want = in;
    std::sort(want.begin(), want.end());
    want.erase(std::unique(want.begin(), want.end()), want.end());
    table t = maketable("r", {"a", "b"}, {0, 0}, in);
    printed(t);
    EXPECT_EQ(rowsof(t), want);
  }
}

// Rows sorted with their bytes gathered: the same rows as a plain sort, each
// value's bytes after the one before in row order (repeats dropped leave
// gaps), and the store no
// longer holds the text its values came from, unless a long value still
// points there or the rows are too few to be worth gathering.
TEST(table, gatheredrowslieinorderwithoutthetextbehind) {
  struct tc {
    const char* what;
    int rows;
    bool longvalue;  // one value past a cell's length field
    bool gathers;    // the values lie in row order
    bool letsgo;     // the text behind is no longer held
  };
  const tc cases[] = {
      {"many rows", 200000, false, true, true},
      {"many rows, one long value", 200000, true, true, false},
      {"fewer bytes than asked for", 100000, false, false, false},
  };
  for (const tc& c : cases) {
    for (unsigned threads : {1U, 2U}) {
      SCOPED_TRACE(std::string(c.what) + ", threads " + std::to_string(threads));
      auto text = std::make_shared<std::string>();
      std::vector<std::pair<size_t, size_t>> at;  // each value's offset and size
      auto add = [&](const std::string& v) {
        at.emplace_back(text->size(), v.size());
        *text += v;
      };
      for (int i = 0; i < c.rows; ++i) {
        add(std::to_string((i * 7919L) % c.rows / 2));  // each key about twice
        add(i % 5 == 0 ? "" : "word-" + std::to_string(i % 3) + "-and-more");
      }
      if (c.longvalue) {
        add(std::string(70000, 'x'));
        add("y");
      }
      std::vector<value> values;
      std::vector<idx> ends;
      for (const auto& [from, size] : at) {
        values.emplace_back(text->data() + from, size);
        if (values.size() % 2 == 0) ends.push_back(values.size());
      }
      rowstore gathered, plain;
      gathered.addrows(values, ends, text);
      plain.addrows(values, ends, text);
      normalise(gathered, threads, uint64_t{2} << 20);
      normalise(plain, threads);
      EXPECT_EQ(gathered.holds(text.get()), !c.letsgo);
      EXPECT_TRUE(plain.holds(text.get()));
      // The plain rows as strings; then the text goes, unless the gathered
      // rows hold it: what they hold must be all they read.
      table t("r", {"a", "b"}, {0, 0});
      t.rows() = std::move(plain);
      const rows want = rowsof(t);
      t = table();
      text.reset();
      ASSERT_EQ(gathered.size(), want.size());
      const char* next = nullptr;  // where the next gathered value should begin
      for (idx i = 0; i < gathered.size(); ++i) {
        const row r = gathered.at(i);
        ASSERT_EQ(r.size(), 2U);
        ASSERT_EQ(r[0].view(), want[i][0]) << "row " << i;
        ASSERT_EQ(r[1].view(), want[i][1]) << "row " << i;
        for (value v : r) {
          if (v.empty() || v.size() >= cell::kescaped || !c.gathers) continue;
          if (next) {
            ASSERT_GE(v.data(), next) << "row " << i;
          }
          next = v.data() + v.size();
        }
      }
    }
  }
}

// Rows written out to a temporary file print as the same rows in memory do,
// the kinds past the header included, whether merged with rows in memory or
// streamed from one run of rows too long for a block.
TEST(table, kindspasttheheaderprintthesamefromruns) {
  tempdir dir;
  options settings;
  settings.tmpdir = dir.path();
  const rows content = {{"x", "y", "z", "v"}, {"w"}, {"x", "y"}, {"x", "y", "z", "v"}};
  const std::string want = "r(a)\nw\nx,'y'\nx,'y',z,v\n\n";
  table inmemory = maketable("r", {"a"}, {0, 1, 0}, content);
  EXPECT_EQ(printed(inmemory, settings), want);

  table spilled = maketable("r", {"a"}, {0, 1, 0}, content);
  spillrows(spilled, settings);
  spilled.addrow({"x", "y"});
  ASSERT_TRUE(spilled.spilled());
  EXPECT_EQ(printed(spilled, settings), want);

  const std::string longvalue(4 << 20, 'y');
  table streamed = maketable("r", {"a"}, {0, 1}, {{"x", longvalue, "z"}});
  spillrows(streamed, settings);
  EXPECT_TRUE(printed(streamed, settings) == "r(a)\nx,'" + longvalue + "',z\n\n")
      << "the long row prints otherwise";
}

TEST(table, rowsaddedafterprintaresortedinbythenextprint) {
  table t = maketable("r", {"a"}, {0}, {{"m"}, {"c"}});
  EXPECT_EQ(printed(t), "r(a)\nc\nm\n\n");
  t.addrow({"a"});
  t.addrow({"m"});
  EXPECT_EQ(rowsof(t), (rows{{"c"}, {"m"}, {"a"}, {"m"}}));
  EXPECT_EQ(printed(t), "r(a)\na\nc\nm\n\n");

  table more = maketable("s", {"a"}, {0}, {{"b"}, {"c"}});
  t.addrows(more);
  EXPECT_EQ(printed(t), "r(a)\na\nb\nc\nm\n\n");

  table copy = t;
  copy.addrow({"0"});
  EXPECT_EQ(printed(copy), "r(a)\n0\na\nb\nc\nm\n\n");
}

// A store's rows, value by value.
rows rowsofstore(const rowstore& store) {
  rows out;
  for (idx i = 0; i < store.size(); ++i) {
    out.emplace_back();
    for (const cell c : store.at(i)) out.back().emplace_back(c.view());
  }
  return out;
}

// Parts added together, copied on several threads when they have the
// store's one width, give the rows that adding them one at a time gives,
// and a store whose rows keep one width locates them as before.
TEST(table, partsaddedtogetherasoneatatime) {
  struct tc {
    const char* what;
    rows before;
    std::vector<rows> parts;
  };
  const tc cases[] = {
      {"one width, into an empty store", {}, {{{"a", "b"}, {"c", "d"}}, {{"e", "f"}}}},
      {"one width, after rows", {{"x", "y"}}, {{{"a", "b"}}, {}, {{"c", "d"}, {"e", "f"}}}},
      {"a part of another width", {{"x", "y"}}, {{{"a", "b"}}, {{"c"}}, {{"d", "e"}}}},
      {"parts of another width than the store's", {{"x"}}, {{{"a", "b"}}, {{"c", "d"}}}},
      {"a ragged part", {}, {{{"a", "b"}}, {{"c"}, {"d", "e", "f"}}}},
      {"rows without values", {}, {{{}, {}}, {{}}}},
      {"empty parts alone", {{"x"}}, {{}, {}}},
  };
  for (const tc& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<rowstore> parts(c.parts.size());
    for (idx k = 0; k < parts.size(); ++k)
      for (const auto& r : c.parts[k]) parts[k].addrow(r);
    rowstore together, apart;
    for (const auto& r : c.before) {
      together.addrow(r);
      apart.addrow(r);
    }
    together.addrows(std::span<const rowstore>(parts), 2);
    for (const rowstore& p : parts) apart.addrows(p);
    EXPECT_EQ(rowsofstore(together), rowsofstore(apart));
    EXPECT_EQ(together.cellcount(), apart.cellcount());
    EXPECT_EQ(together.widest(), apart.widest());
  }
  // A store among its own parts adds its rows as they were before the call.
  std::vector<rowstore> parts(2);
  parts[0].addrow({"a", "b"});
  parts[1].addrow({"c", "d"});
  parts[0].addrows(std::span<const rowstore>(parts), 2);
  EXPECT_EQ(rowsofstore(parts[0]), (rows{{"a", "b"}, {"a", "b"}, {"c", "d"}}));
}

// Lines long enough to be written a value at a time, in the first block, in
// a block of a later round of blocks and in the last block of a relation
// printed in blocks by several threads, come out in place, whatever the
// threads.
TEST(table, longlinesprintinplaceonanythreads) {
  const std::string longvalue((1 << 20) + 3, 'y');
  rows content;
  std::string want = "r(a)\n";
  for (int i = 0; i < 200000; ++i) {
    char key[16];
    std::snprintf(key, sizeof key, "k%06d", i);
    content.push_back({key, "v"});
    want += std::string(key) + ",v\n";
    if (i == 0 || i == 131071 || i == 199999) {
      content.push_back({std::string(key) + "x", longvalue});
      want += std::string(key) + "x," + longvalue + "\n";
    }
  }
  want += "\n";
  for (unsigned threads : {1u, 2u, 3u}) {
    options settings;
    settings.threads = threads;
    table t = maketable("r", {"a"}, {0, 0}, content);
    EXPECT_TRUE(printed(t, settings) == want) << threads << " threads";
  }
}

}  // namespace
}  // namespace relrules::test
