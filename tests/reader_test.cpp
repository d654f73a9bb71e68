// The database file readers: the rules block, schema lines and rows, driven
// the way a run drives them, on text held in memory.
#include "reader.h"

#include <gtest/gtest.h>

#include <memory>

#include "parallel.h"
#include "run.h"
#include "testutil.h"

namespace relrules::test {
namespace {

using kinds = std::vector<int32_t>;
using names = std::vector<std::string>;

struct database {
  names rules;
  std::vector<relation> relations;
};

// The reading phase of a run, without printing: the rules block, then one
// relation after another until the end of the text.
database readall(const std::string& text) {
  database db;
  readresult got = readtables(std::make_shared<const std::string>(text), options{});
  db.rules = got.rules;
  for (idx i = 0; i < got.tables.size(); ++i) {
    const table& t = got.tables[i];
    db.relations.push_back({t.name(), namesof(t), kindsof(t), rowsof(t), got.cutoff[i]});
  }
  return db;
}

// A relation as a case table writes it (see namelist).
struct relationliteral {
  std::string_view name;
  namelist columns;
  kindlist sch;
  rowlist content;
  bool cutoff = false;
};

// The relations as the run keeps them, from the kinds the reader gives (the
// first row's): a column past those has kind 0.
std::vector<relation> kept(std::initializer_list<relationliteral> literals) {
  std::vector<relation> relations;
  for (const relationliteral& r : literals) {
    relation k{std::string(r.name), tonames(r.columns), tokinds(r.sch), torows(r.content),
               r.cutoff};
    if (k.sch.size() < k.columns.size()) k.sch.resize(k.columns.size(), 0);
    relations.push_back(std::move(k));
  }
  return relations;
}

TEST(reader, databasefiles) {
  struct tc {
    const char* what;
    std::string text;
    namelist rules;
    std::initializer_list<relationliteral> relations;
  };
  const tc cases[] = {
      {"rules and two relations",
       "p(X,Z):-r(X,Y),s(Y,Z).\nq(X):-r(X,'c'),X>1\n\nr(a,b)\n1,'b'\n2,'c'\n\ns(b,c)\n'c',10\n"
       "'b',20\n\n",
       {"p(X,Z):-r(X,Y),s(Y,Z).", "q(X):-r(X,'c'),X>1", ""},
       {{"r", {"a", "b"}, {0, 1}, {{"1", "b"}, {"2", "c"}}},
        {"s", {"b", "c"}, {1, 0}, {{"c", "10"}, {"b", "20"}}}}},
      {"kinds come from the first row only",
       "\nr(a,b)\n1,'b'\n'2',c\n",
       {""},
       {{"r", {"a", "b"}, {0, 1}, {{"1", "b"}, {"2", "c"}}}}},
      {"quotes and commas are plain delimiters",
       "\nr(a)\nab'cd'ef\n'a,b'\n1,,2\n''\n,\n",
       {""},
       {{"r", {"a"}, {1, 1, 0}, {{"ab", "cd", "ef"}, {"a", "b"}, {"1", "2"}, {}, {}}}}},
      {"blanks next to delimiters are values",
       "\nr(a)\n'x' , 'y'\n",
       {""},
       {{"r", {"a"}, {1, 0, 1, 1}, {{"x", " ", " ", "y"}}}}},
      {"later rows may be longer or shorter",
       "\nr(a,b)\n'x'\n1,2,'3'\n",
       {""},
       {{"r", {"a", "b"}, {1}, {{"x"}, {"1", "2", "3"}}}}},
      {"names lose whitespace, column names keep it",
       "\n my\tre l\n(a, b ,c\td)\n1\n",
       {""},
       {{"myrel", {"a", " b ", "c\td"}, {0}, {{"1"}}}}},
      {"an empty column name", "\nr(a,,b)\n1\n", {""}, {{"r", {"a", "", "b"}, {0}, {{"1"}}}}},
      {"a comma at the line end closes the list",
       "\nr(a,b,\n1,2\n",
       {""},
       {{"r", {"a", "b"}, {0, 0}, {{"1", "2"}}}}},
      {"a line end inside a column name is kept",
       "\nr(a\nb,c)\n1\n",
       {""},
       {{"r", {"a\nb", "c"}, {0}, {{"1"}}}}},
      {"text after the closing parenthesis starts a column",
       "\nr(a) x\n,b)\n1\n",
       {""},
       {{"r", {"a", " x\n", "b"}, {0}, {{"1"}}}}},
      {"empty column list: its line end is an empty first row",
       "\nr()\n1\n",
       {""},
       {{"r", {}, {}, {{}, {"1"}}}}},
      {"a relation without rows, then an empty line",
       "\nr(a)\n\n\ns(c)\n1\n",
       {""},
       {{"r", {"a"}, {}, {{}}}, {"s", {"c"}, {0}, {{"1"}}}}},
      {"a relation without rows swallows the next relation",
       "\nr(a)\n\ns(c,d)\n1\n\nt(e)\n2\n",
       {""},
       {{"r", {"a"}, {}, {{}, {"s(c", "d)"}, {"1"}}}, {"t", {"e"}, {0}, {{"2"}}}}},
      {"a blank line is a row",
       "\nr(a)\n1\n \n2\n\t\n3\n\n",
       {""},
       {{"r", {"a"}, {0}, {{"1"}, {" "}, {"2"}, {"\t"}, {"3"}}}}},
      {"whitespace between relations is passed over",
       "x\n\n\n \t\n  r(a)\n1\n\n\n  \n\ts(b)\n2\n\n\n",
       {"x", ""},
       {{"r", {"a"}, {0}, {{"1"}}}, {"s", {"b"}, {0}, {{"2"}}}}},
      {"the last row ends at the end of the file",
       "\nr(a,b)\n1,'x'\n2,y",
       {""},
       {{"r", {"a", "b"}, {0, 1}, {{"1", "x"}, {"2", "y"}}}}},
      {"the first row ends at the end of the file",
       "\nr(a)\nab'cd",
       {""},
       {{"r", {"a"}, {1, 0}, {{"ab", "cd"}}}}},
      {"carriage returns in rows are data",
       "\nr(a,b)\n1,'x'\r\n2,y\r\n\r\n",
       {""},
       {{"r", {"a", "b"}, {0, 1, 0}, {{"1", "x", "\r"}, {"2", "y\r"}, {"\r"}}}}},
      {"a carriage return after the schema starts a column",
       "\nr(a)\r\n1,2)\n3\n",
       {""},
       {{"r", {"a", "\r\n1", "2"}, {0}, {{"3"}}}}},
      {"a carriage return line is not empty: all rules",
       "a\r\n\r\nr(a)\r\n1\r\n",
       {"a\r", "\r", "r(a)\r", "1\r", ""},
       {}},
      {"no rules: a relation is taken for rules",
       "r(a)\n1\n\ns(b)\n2\n",
       {"r(a)", "1", ""},
       {{"s", {"b"}, {0}, {{"2"}}}}},
      {"a blank rule line does not end the block", "a\n \nb\n\n", {"a", " ", "b", ""}, {}},
      {"rules block ends at the end of the file", "a\nb\n", {"a", "b", ""}, {}},
      {"rules block cut off inside a line", "a\nh(X):-r(X).", {"a", "h(X):-r(X).", ""}, {}},
      {"a lone blank", " ", {" ", ""}, {}},
      {"empty file", "", {""}, {}},
      {"only whitespace after the rules", "\n \n\t\n\n", {""}, {}},
      {"cut off in the name", "\nmy r", {""}, {{"myr", {}, {}, {{}}, true}}},
      {"cut off after (", "\nr(", {""}, {{"r", {}, {}, {{}}, true}}},
      {"cut off in a column name", "\nr(ab", {""}, {{"r", {"ab"}, {}, {{}}, true}}},
      {"cut off in the second column name", "\nr(a,b", {""}, {{"r", {"a", "b"}, {}, {{}}, true}}},
      {"cut off after a comma", "\nr(a,", {""}, {{"r", {"a"}, {}, {{}}, true}}},
      {"cut off in a column name after a line end",
       "\nr(a\n",
       {""},
       {{"r", {"a\n"}, {}, {{}}, true}}},
      {"closed by ) at the end of the file", "\nr(a)", {""}, {{"r", {"a"}, {}, {{}}}}},
      {"closed by ) and a line end", "\nr(a)\n", {""}, {{"r", {"a"}, {}, {{}}}}},
      {"a carriage return after ) runs to the end",
       "\nr(a)\r\n1\r\n",
       {""},
       {{"r", {"a", "\r\n1\r\n"}, {}, {{}}, true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    database db = readall(c.text);
    EXPECT_EQ(db.rules, tonames(c.rules));
    EXPECT_EQ(db.relations, kept(c.relations));
  }
}

// Rows longer than the reader's window are handed over in pieces: they read
// as short ones do, whatever delimiter the cuts fall next to.
TEST(reader, longrows) {
  // Values "v0", "v1", ... each ended by one of four delimiter patterns,
  // the last by the line end.
  const auto longrow = [](int n, std::vector<std::string>& values, kinds& k) {
    static const char* const ends[] = {"'", ",", "',", ",,'"};
    std::string text;
    for (int i = 0; i < n; ++i) {
      values.push_back("v" + std::to_string(i));
      text += values.back();
      if (i + 1 < n) text += ends[i % 4];
      k.push_back(i + 1 < n && ends[i % 4][0] == '\'' ? 1 : 0);
    }
    return text;
  };
  std::vector<std::string> first, third;
  kinds firstkinds, unused;
  const std::string a = longrow(200000, first, firstkinds);
  const std::string b = longrow(40000, third, unused);  // past a window, too few to divide
  const std::string single(700000, 'x');
  struct tc {
    const char* what;
    std::string text;
    relation want;
  };
  const tc cases[] = {
      {"a long first row, short rows, a long row",
       "\nr(a)\n" + a + "\n1\n" + b + "\n\n",
       {"r", {"a"}, firstkinds, {first, {"1"}, third}}},
      {"long rows enough to divide among threads",
       "\nr(a)\n" + a + "\n" + b + "\n" + a + "\n",
       {"r", {"a"}, firstkinds, {first, third, first}}},
      {"a long first row at the end of the file",
       "\nr(a)\n" + a,
       {"r", {"a"}, firstkinds, {first}}},
      {"one long value", "\nr(a)\n" + single + "\n", {"r", {"a"}, {0}, {{single}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const database db = readall(c.text);
    ASSERT_EQ(db.relations.size(), 1u);
    EXPECT_TRUE(db.relations[0] == c.want);
  }
}

// A sink that keeps the rows it is handed and the most values one call
// handed over.
class piecelog : public relationsink {
 public:
  std::vector<std::vector<std::string>> rows{{}};  // the last one not yet ended
  idx mostvalues = 0;
  void rules(std::vector<std::string>) override {}
  void begin(std::string, std::vector<std::string>, bool, idx, idx) override {}
  void addrows(std::span<const value> values, std::span<const idx> ends,
               const std::shared_ptr<const void>&, std::string_view) override {
    mostvalues = std::max<idx>(mostvalues, values.size());
    idx k = 0;
    for (idx i = 0; i < values.size(); ++i) {
      for (; k < ends.size() && ends[k] == i; ++k) rows.emplace_back();
      rows.back().emplace_back(values[i]);
    }
    for (; k < ends.size(); ++k) rows.emplace_back();
  }
  void addrows(const rowstore& store) override {
    mostvalues = std::max<idx>(mostvalues, store.cellcount());
    for (idx i = 0; i < store.size(); ++i) {
      for (cell c : store.at(i)) rows.back().emplace_back(c.view());
      rows.emplace_back();
    }
  }
  void end(std::vector<int32_t>) override {}
};

// A long row anywhere in a relation is handed over a window at a time, as
// the first row is: never whole, whether or not the rows around it are many
// enough to divide among threads.
TEST(reader, longrowsinthemiddlecomeinpieces) {
  std::string longtext;
  std::vector<std::string> longrow;
  for (int i = 0; i < 400000; ++i) {
    longrow.push_back("w" + std::to_string(i % 1000));
    longtext += (i ? "," : "") + longrow.back();
  }
  const auto shortrows = [](int n, int from, std::string& text,
                            std::vector<std::vector<std::string>>& rows) {
    for (int i = from; i < from + n; ++i) {
      rows.push_back({"s" + std::to_string(i), "t"});
      text += rows.back()[0] + ",t\n";
    }
  };
  struct tc {
    const char* what;
    int before, after;  // short rows around the long one
  };
  const tc cases[] = {
      {"many rows on both sides", 60000, 60000},
      {"many rows before, none after", 60000, 0},
      {"one row before, many after", 1, 60000},
      {"a few rows on both sides", 3, 3},
  };
  for (const unsigned threads : {1u, 2u}) {
    for (const tc& c : cases) {
      SCOPED_TRACE(c.what + std::string(", threads ") + std::to_string(threads));
      std::string text = "\nr(a,b)\n";
      std::vector<std::vector<std::string>> want;
      shortrows(c.before, 0, text, want);
      text += longtext + "\n";
      want.push_back(longrow);
      shortrows(c.after, c.before, text, want);
      piecelog sink;
      readdatabase(std::make_shared<const std::string>(text + "\n"), sink, threads);
      sink.rows.pop_back();  // the row that no call began
      EXPECT_TRUE(sink.rows == want);
      EXPECT_LT(sink.mostvalues, longrow.size() / 4);
    }
  }
}

// A sink that asks for lines and logs what it is told, one entry a call.
class linelog : public relationsink {
 public:
  std::vector<std::string> log;
  void rules(std::vector<std::string> lines) override {
    log.push_back("rules " + std::to_string(lines.size()));
  }
  bool wantslines() const override { return true; }
  void line(idx number, std::string_view text) override {
    log.push_back(std::to_string(number) + ":" + std::string(text));
  }
  void begin(std::string name, std::vector<std::string>, bool, idx, idx) override {
    log.push_back("begin " + name);
  }
  void addrows(std::span<const value>, std::span<const idx> ends,
               const std::shared_ptr<const void>&, std::string_view) override {
    for (idx e : ends) log.push_back("row ends at " + std::to_string(e));
  }
  void addrows(const rowstore&) override { log.push_back("rowstore"); }
  void end(std::vector<int32_t> kinds) override {
    log.push_back("end " + std::to_string(kinds.size()));
  }
};

TEST(reader, linesforasinkthatasks) {
  struct tc {
    std::string text;
    names log;
  };
  const tc cases[] = {
      {"p(X):-r(X)\n\nr(a,b)\n1,'b'\n,\n\n\n  s(c)\n7",
       {"rules 2", "3:r(a,b)", "begin r", "4:1,'b'", "row ends at 2", "5:,", "row ends at 0",
        "end 2", "8:s(c)", "begin s", "9:7", "row ends at 1", "end 1"}},
      {"\nr(a)\n", {"rules 1", "2:r(a)", "begin r", "3:", "row ends at 0", "end 0"}},
      {"\nr(a)", {"rules 1", "2:r(a)", "begin r", "2:", "row ends at 0", "end 0"}},
  };
  for (const tc& c : cases) {
    linelog sink;
    readdatabase(std::make_shared<const std::string>(c.text), sink, 1);
    EXPECT_EQ(sink.log, c.log) << c.text;
  }
  // Many rows, which a run reads on several threads, still come a line at a time.
  std::string big = "\nr(a)\n";
  for (int i = 0; i < 200000; ++i) big += "1234567\n";
  linelog sink;
  readdatabase(std::make_shared<const std::string>(big), sink, 4);
  EXPECT_EQ(sink.log.size(), 1 + 2 + 2 * 200000 + 1);
  EXPECT_EQ(sink.log[sink.log.size() - 3], "200002:1234567");
}

// A sink that counts each relation's rows and the rows it was told to
// expect at most.
class rowcount : public relationsink {
 public:
  struct counted {
    std::string name;
    idx rows = 0, hint = 0;
  };
  std::vector<counted> relations;
  void rules(std::vector<std::string>) override {}
  void begin(std::string name, std::vector<std::string>, bool, idx rowshint, idx) override {
    relations.push_back({std::move(name), 0, rowshint});
  }
  void addrows(std::span<const value>, std::span<const idx> ends,
               const std::shared_ptr<const void>&, std::string_view) override {
    relations.back().rows += ends.size();
  }
  void addrows(const rowstore& store) override { relations.back().rows += store.size(); }
  void end(std::vector<int32_t>) override {}
};

// A relation read on two threads ends at its first empty line wherever that
// falls: at every offset within the blocks the line ends are counted in,
// and on either side of the windows the file is counted a window at a time
// (8 MB; the first alone, then two side by side), its two line ends in one
// window or split across two.
TEST(reader, relationsendattheiremptyline) {
  const auto rows = [](idx bytes) {
    std::string text;
    while (text.size() < bytes) text += "1234567,'abc'\n";
    return text;
  };
  struct tc {
    std::string body;  // the first relation's rows but the last
    idx from, to;      // where the last row's line end may fall, from the first row's start
  };
  constexpr idx kwindow = idx{8} << 20;
  const std::string some = rows(600000);
  std::vector<tc> cases{{some, some.size() + 1, some.size() + 201}};
  for (idx windows : {1, 2, 3}) {  // the first window, the first round's two, the next round
    const idx at = windows * kwindow;
    cases.push_back({rows(at - 20), at - 2, at + 1});
  }
  for (const tc& c : cases) {
    for (idx at = c.from; at < c.to; ++at) {
      SCOPED_TRACE("line end at " + std::to_string(at));
      const std::string last(at - c.body.size(), 'x');
      const std::string text = "\nr(a,b)\n" + c.body + last + "\n\ns(c)\n9\n";
      rowcount sink;
      readdatabase(std::make_shared<const std::string>(text), sink, 2);
      ASSERT_EQ(sink.relations.size(), 2u);
      const idx want = c.body.size() / 14 + 1;
      EXPECT_EQ(sink.relations[0].rows, want);
      EXPECT_GE(sink.relations[0].hint, want);
      EXPECT_EQ(sink.relations[1].rows, 1u);
    }
  }
}

}  // namespace
}  // namespace relrules::test
