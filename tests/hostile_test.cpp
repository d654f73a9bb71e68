// Hostile and huge database files, generated here and run through the built
// binary. Expectations are computed in the test from the file format (rows
// sorted by bytes with std::set, text written by textof), not by the
// program's own code.
//
// Set RELRULES_HOSTILE_DIR to a directory to keep each generated database
// there (as <test>-<n>.db), for measuring time and memory outside the tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "messages.h"
#include "testutil.h"

namespace relrules::test {
namespace {

using rowset = std::set<std::vector<std::string>>;  // sorted by bytes, distinct

// The text form of a relation whose rows are already sorted and distinct.
std::string textof(const std::string& name, const std::vector<std::string>& columns,
                   const std::vector<int32_t>& kinds, const rowset& content) {
  return referencetext(name, columns, kinds, rows(content.begin(), content.end()));
}

struct outcome {
  runresult r;
  std::string output;  // the output file
};

// Writes `db` to a fresh directory and runs relrules on it.
outcome runon(const std::string& db) {
  if (const char* keep = std::getenv("RELRULES_HOSTILE_DIR")) {
    static int serial = 0;
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    writeall(std::string(keep) + "/" + info->name() + "-" + std::to_string(++serial) + ".db", db);
  }
  tempdir dir;
  writeall(dir.file("db"), db);
  outcome o;
  o.r = runbinary({dir.file("db"), dir.file("out")});
  o.output = readall(dir.file("out"));
  EXPECT_EQ(readall(dir.file("db")), db) << "the database file was changed";
  return o;
}

// `prefix` followed by `n` in decimal.
std::string named(const char* prefix, long n) {
  std::string s(prefix);
  s += std::to_string(n);
  return s;
}

std::string pad(int n, int width) {
  std::string s = std::to_string(n);
  return std::string(static_cast<size_t>(width) - std::min<size_t>(s.size(), width), '0') + s;
}

TEST(hostile, rowoffiftymegabytes) {
  const size_t half = 25'000'000;
  std::string db = "h(A):-r(A,B).\n\nr(A,B)\n'";
  db.append(half, 'a');
  db += "',B";
  db.append(half - 1, 'b');
  db += "\n";
  outcome o = runon(db);
  EXPECT_EQ(o.r.status, 0);
  EXPECT_EQ(o.r.out, "h(A):-r(A,B).\n\n");
  EXPECT_EQ(o.r.err, "");
  // r twice (its row as read), then h with the first value alone. Compared
  // piece by piece to keep the test's memory small.
  const std::string_view out = o.output, r = std::string_view(db).substr(15);
  const std::string_view a = std::string_view(db).substr(23, half);
  ASSERT_EQ(out.size(), 2 * (r.size() + 1) + 5 + half + 4);
  EXPECT_TRUE(out.substr(0, r.size()) == r);
  EXPECT_TRUE(out.substr(r.size(), r.size() + 1) == std::string("\n") + std::string(r));
  EXPECT_EQ(out.substr(2 * r.size() + 1, 7), "\nh(A)\n'");
  EXPECT_TRUE(out.substr(2 * r.size() + 8, half) == a);
  EXPECT_EQ(out.substr(2 * r.size() + 8 + half), "'\n\n");
}

TEST(hostile, relationofahundredthousandcolumns) {
  const int n = 100'000;
  std::vector<std::string> columns, first, second;
  std::vector<int32_t> kinds;
  std::string header = "wide(", row1, row2;
  for (int i = 0; i < n; ++i) {
    columns.push_back(named("c", i));
    kinds.push_back(i % 2 == 0 ? 1 : 0);
    first.push_back(named("v", i));
    second.push_back(i + 1 < n ? first.back() : "w");
    header += columns.back() + (i + 1 < n ? "," : ")");
    const std::string sep = i + 1 < n ? "," : "";
    row1 += (kinds.back() ? "'" + first.back() + "'" : first.back()) + sep;
    row2 += (kinds.back() ? "'" + second.back() + "'" : second.back()) + sep;
  }
  // The later row sorts last and the repeated row is dropped.
  const std::string db = "\n" + header + "\n" + row2 + "\n" + row1 + "\n" + row1 + "\n\n";
  outcome o = runon(db);
  EXPECT_EQ(o.r.status, 0);
  EXPECT_EQ(o.r.out, "\n");
  EXPECT_EQ(o.r.err, "");
  const std::string expected = header + "\n" + row1 + "\n" + row2 + "\n\n";
  EXPECT_EQ(textof("wide", columns, kinds, {first, second}), expected);
  EXPECT_TRUE(o.output == expected + expected) << o.output.substr(0, 200);
}

TEST(hostile, tenthousandrules) {
  // r(X,Y): X from 0 to 99, Y = X mod 7 (quoted). Rule i keeps the X whose
  // Y equals i mod 7.
  std::string rules, relation = "r(X,Y)\n";
  rowset r;
  for (int x = 0; x < 100; ++x) {
    relation += std::to_string(x) + named(",'", x % 7) + "'\n";
    r.insert({std::to_string(x), std::to_string(x % 7)});
  }
  std::string console, derived;
  for (int i = 0; i < 10'000; ++i) {
    const std::string line = named("h", i) + named("(X):-r(X,'", i % 7) + "').";
    rules += line + "\n";
    console += line + "\n";
    rowset h;
    for (int x = i % 7; x < 100; x += 7) h.insert({std::to_string(x)});
    derived += textof(named("h", i), {"X"}, {0}, h);
  }
  outcome o = runon(rules + "\n" + relation);
  EXPECT_EQ(o.r.status, 0);
  EXPECT_EQ(o.r.err, "");
  EXPECT_TRUE(o.r.out == console + "\n");
  const std::string rtext = textof("r", {"X", "Y"}, {0, 1}, r);
  EXPECT_TRUE(o.output == rtext + rtext + derived) << o.output.substr(0, 300);
}

// Count of the non-overlapping places `needle` occurs in `text`.
size_t occurrences(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// --explain over 10,000 rules of 12 atoms each, relation names of about 100
// bytes and columns of about 30, every atom on a relation of its own column
// names (so that each join is a product), a constant, a condition and a free
// comparison per rule, and each rule after the first also reading the one
// before it. No row is evaluated; the plan text of each rule is there.
TEST(hostile, explainoftenthousandrules) {
  const int relations = 100, rules = 10'000, atoms = 12;
  const std::string pad(90, 'n');
  auto relation = [&](int k) { return named(("relation_" + pad + "_").c_str(), k); };
  auto derived = [&](int i) { return named(("derived_" + pad + "_").c_str(), i); };
  std::string data;
  for (int k = 0; k < relations; ++k) {
    data += relation(k) + "(";
    for (int j = 0; j < 3; ++j)
      data += (j ? "," : "") + named(("column_of_relation_" + std::to_string(k) + "_").c_str(), j);
    data += ")\n" + named("", k) + ",'a','b'\n\n";
  }
  std::string text;
  for (int i = 0; i < rules; ++i) {
    std::string line = derived(i) + "(A,B,C,D):-";
    for (int m = 0; m < atoms; ++m) {
      const std::string var(1, static_cast<char>('A' + m % 4));
      line +=
          relation((i * 7 + m * 13) % relations) + "(" + var + (m == 1 ? ",'a'" : ",Y") + ",Z),";
    }
    if (i > 0) line += derived(i - 1) + "(A,B,C,D),";
    line += "A>1,Q=2";
    text += line + "\n";
  }
  tempdir dir;
  writeall(dir.file("db"), text + "\n" + data);
  if (const char* keep = std::getenv("RELRULES_HOSTILE_DIR"))
    writeall(std::string(keep) + "/explainoftenthousandrules.db", text + "\n" + data);
  const runresult r = runbinary({"--explain", dir.file("db")});
  EXPECT_EQ(r.status, exitok);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(occurrences(r.out, "\nrule ") + r.out.starts_with("rule "), size_t(rules));
  EXPECT_TRUE(r.out.starts_with("rule 1, line 1: " + derived(0) + "(A,B,C,D):-"));
  EXPECT_EQ(occurrences(r.out, ". merge into new relation '" + derived(0).substr(0, 20)),
            size_t(rules));
  EXPECT_EQ(occurrences(r.out, "(rule 9999), columns"), 1u);
  EXPECT_GT(occurrences(r.out, ", no common column: product: "), size_t(rules));
}

TEST(hostile, chainofathousandrules) {
  // c0 copies r; rule i keeps the rows of c(i-1) whose X sorts after i-1.
  const int rows = 2000, chain = 1000;
  std::string relation = "r(X,Y)\n";
  for (int x = rows - 1; x >= 0; --x) relation += pad(x, 4) + named(",'y", x) + "'\n";
  std::string rules = "c0(X,Y):-r(X,Y).\n", console = "c0(X,Y):-r(X,Y).\n";
  const std::string diagnostics =
      "k: 0 w: 0 z: 0 nm[z]: X sch[w]: X\nk: 0 w: 0 z: 1 nm[z]: Y sch[w]: X\n"
      "k: 0 w: 1 z: 0 nm[z]: X sch[w]: Y\nk: 0 w: 1 z: 1 nm[z]: Y sch[w]: Y\nidebejkell\n";
  for (int i = 1; i < chain; ++i) {
    const std::string line = named("c", i) + named("(X,Y):-c", i - 1) + "(X,Y),X>" + pad(i - 1, 4);
    rules += line + "\n";
    console += line + "\n" + diagnostics;
  }
  auto above = [&](int low) {  // the rows of r whose X is above `low`
    rowset s;
    for (int x = low + 1; x < rows; ++x) s.insert({pad(x, 4), named("y", x)});
    return s;
  };
  std::string expected = textof("r", {"X", "Y"}, {0, 1}, above(-1));
  expected += expected;
  for (int i = 0; i < chain; ++i)
    expected += textof(named("c", i), {"X", "Y"}, {0, 1}, above(i - 1));

  outcome o = runon(rules + "\n" + relation);
  EXPECT_EQ(o.r.status, 0);
  EXPECT_EQ(o.r.err, "");
  EXPECT_TRUE(o.r.out == console + "\n") << o.r.out.substr(0, 300);
  const std::string last = textof("c999", {"X", "Y"}, {0, 1}, above(998));
  ASSERT_GE(o.output.size(), last.size());
  EXPECT_EQ(o.output.substr(o.output.size() - last.size()), last);
  EXPECT_TRUE(o.output == expected);
}

TEST(hostile, hundredthousandrulesmergedintoonerelation) {
  // Each rule adds one row (its condition's value) to h; later rules read h.
  std::string rules, console;
  rowset h;
  for (int i = 0; i < 100'000; ++i) {
    const std::string line = named("h(X):-X=", i);
    rules += line + "\n";
    console += line + "\n";
    h.insert({std::to_string(i)});
  }
  std::string expected = textof("h", {"X"}, {0}, h);
  for (int j = 0; j < 20; ++j) {
    const std::string line = named("g", j) + "(X):-h(X).";
    rules += line + "\n";
    console += line + "\n";
    expected += textof(named("g", j), {"X"}, {0}, h);
  }
  outcome o = runon(rules + "\n");
  EXPECT_EQ(o.r.status, 0);
  EXPECT_EQ(o.r.err, "");
  EXPECT_TRUE(o.r.out == console + "\n");
  EXPECT_TRUE(o.output == expected) << o.output.substr(0, 200);
}

TEST(hostile, fileofnulbytes) {
  const std::string nuls(1 << 20, '\0');
  // No line end: the whole file is one rule line, which has no head.
  outcome o = runon(nuls);
  EXPECT_EQ(o.r.status, 0);
  EXPECT_TRUE(o.r.out == nuls + "\n\n");
  EXPECT_EQ(o.r.err, warnbadhead(1) + "\n");
  EXPECT_EQ(o.output, "");

  // After an empty rules block: one relation whose name is every NUL byte,
  // cut off before its "(": no columns and one row without values.
  o = runon("\n" + nuls);
  EXPECT_EQ(o.r.status, 0);
  EXPECT_EQ(o.r.out, "\n");
  EXPECT_TRUE(o.r.err == warncutschema(nuls) + "\n");
  const std::string relation = nuls + "(\n\n";
  EXPECT_TRUE(o.output == relation + relation);
}

TEST(hostile, crlflineends) {
  // No line is empty, since each holds a carriage return: every line is a
  // rule line and there is no relation.
  outcome o = runon("g(X):-r(X),X>1\r\n\r\nr(X)\r\n2\r\n\r\n");
  EXPECT_EQ(o.r.status, 0);
  EXPECT_EQ(o.r.out,
            "g(X):-r(X),X>1\r\nk: 0 w: 0 z: 0 nm[z]: X sch[w]: X\nidebejkell\n"
            "\r\nr(X)\r\n2\r\n\r\n\n");
  EXPECT_EQ(o.r.err, warnnorelation(1, "r") + "\n" + warnbadhead(2) + "\n" + warnbadhead(4) + "\n" +
                         warnbadhead(5) + "\n");
  // g has no columns and no rows; r is made by rule 3 from no operand.
  EXPECT_EQ(o.output, "g(\nr(\n");

  // Carriage returns in rows are data; between relations they are skipped.
  o = runon("\nr(X)\n1\r\n2\r\n\n\r\n\r\ns(Y)\n3\r\n");
  EXPECT_EQ(o.r.status, 0);
  EXPECT_EQ(o.r.out, "\n");
  EXPECT_EQ(o.r.err, "");
  EXPECT_EQ(o.output, "r(X)\n1\r\n2\r\n\ns(Y)\n3\r\n\nr(X)\n1\r\n2\r\n\ns(Y)\n3\r\n\n");

  // A carriage return after the schema line's ")" starts a further column
  // name, which runs across line ends to the next "," or ")": the rest of
  // the file up to "s(Z)" is column names, and "3\r" the only row.
  const std::string rule = "h(X):-r(X,'2\r').";
  o = runon(rule + "\n\nr(X,Y)\r\n1,'1\r'\r\n2,'2\r'\r\n\r\n\r\ns(Z)\n3\r\n");
  EXPECT_EQ(o.r.status, 0);
  EXPECT_EQ(o.r.out, rule + "\n\n");
  EXPECT_EQ(o.r.err, "");
  const std::string r = "r(X,Y,\r\n1,'1\r'\r\n2,'2\r'\r\n\r\n\r\ns(Z)\n3\r\n\n";
  EXPECT_EQ(o.output, r + r + "h(X)\n\n");
}

TEST(hostile, highbytesinnamesandvalues) {
  const std::string name = "\x80\x9f\xff", c1 = "\xa0\xa1", c2 = "\xb0 \xfe";
  const std::vector<std::string> firsts = {"Z", "a", "\x80", "\xff\xfe", "\xc3\xa9"};
  const std::vector<std::string> seconds = {"\xe9", "\xc3\xa9"};
  std::string relation = "\xe2\x80\x83" + name + "(" + c1 + "," + c2 + ")\n";  // U+2003 first
  rowset rows, selected;
  for (const auto& f : firsts)
    for (const auto& s : seconds) {
      relation += f + ",'" + s + "'\n";
      rows.insert({f, s});
      if (s == "\xe9") selected.insert({f});
    }
  const std::string rule = "H\xe9(V\x80):-" + name + "(V\x80,'\xe9').";
  outcome o = runon(rule + "\n\n" + relation);
  EXPECT_EQ(o.r.status, 0);
  EXPECT_EQ(o.r.out, rule + "\n\n");
  // The leading bytes E2 80 83 are no whitespace and stay in the name.
  const std::string held = "\xe2\x80\x83" + name;
  const std::string rtext = textof(held, {c1, c2}, {0, 1}, rows);
  // The rule names the relation without the three leading bytes: no match,
  // and the result has no columns and no rows.
  EXPECT_EQ(o.r.err, warnnorelation(1, name) + "\n");
  EXPECT_EQ(o.output, rtext + rtext + "H\xe9(\n");

  // The same rule over the relation written without them selects by bytes.
  relation = relation.substr(3);
  o = runon(rule + "\n\n" + relation);
  EXPECT_EQ(o.r.status, 0);
  EXPECT_EQ(o.r.err, "");
  const std::string plain = textof(name, {c1, c2}, {0, 1}, rows);
  EXPECT_EQ(o.output, plain + plain + textof("H\xe9", {c1}, {0}, selected));
}

TEST(hostile, rulelineofonemegabyte) {
  const std::string relation = "r(X)\n3\n1\n2\n";
  // A comparison whose value is a megabyte long.
  const std::string value(1 << 20, '9');
  const std::string cond = "h(X):-r(X),X<" + value;
  // An atom with 150,000 variable arguments, only the first in the head.
  std::string wide = "w(V0):-r(V0";
  for (int i = 1; i < 150'000; ++i) wide += named(",V", i);
  wide += ").";
  ASSERT_GT(wide.size(), size_t{1} << 20);
  outcome o = runon(cond + "\n" + wide + "\n\n" + relation);
  EXPECT_EQ(o.r.status, 0);
  EXPECT_EQ(o.r.err, "");
  EXPECT_TRUE(o.r.out ==
              cond + "\nk: 0 w: 0 z: 0 nm[z]: X sch[w]: X\nidebejkell\n" + wide + "\n\n");
  const std::string r = "r(X)\n1\n2\n3\n\n";
  EXPECT_EQ(o.output, r + r + "h(X)\n1\n2\n3\n\n" + "w(X)\n1\n2\n3\n\n");
}

// A small valid database cut at every byte offset.
TEST(hostile, databasecutateveryoffset) {
  const std::string rule1 = "big(N,A):-person(N,A),A>30", rule2 = "paris(N):-lives(N,'Paris').";
  const std::string person = "person(Name,Age)\n'ann',34\n'bob',27\n'cid',45\n";
  const std::string lives = "lives(Name,City)\n'ann','Paris'\n'bob','Rome'\n";
  const std::string full = rule1 + "\n" + rule2 + "\n\n" + person + "\n  " + lives + "\n";
  const std::string diag1 =
      "k: 0 w: 0 z: 0 nm[z]: N sch[w]: N\nk: 0 w: 0 z: 1 nm[z]: A sch[w]: N\n"
      "k: 0 w: 1 z: 0 nm[z]: N sch[w]: A\nk: 0 w: 1 z: 1 nm[z]: A sch[w]: A\nidebejkell\n";
  const std::string persontext =
      textof("person", {"Name", "Age"}, {1, 0}, {{"ann", "34"}, {"bob", "27"}, {"cid", "45"}});
  const std::string livestext =
      textof("lives", {"Name", "City"}, {1, 1}, {{"ann", "Paris"}, {"bob", "Rome"}});
  const std::string fulloutput =
      persontext + livestext + persontext + livestext +
      textof("big", {"Name", "Age"}, {1, 0}, {{"ann", "34"}, {"cid", "45"}}) +
      textof("paris", {"Name"}, {1}, {{"ann"}});
  const size_t rulesend = rule1.size() + 1 + rule2.size();  // the rules are complete from here
  const size_t personat = full.find("\nperson(") + 1, livesat = full.find("\n  lives(") + 3;
  const size_t personclose = full.find(')', personat), livesclose = full.find(')', livesat);
  const size_t personend = personat + person.size() - 1;  // after "45"
  const size_t livesend = livesat + lives.size() - 1;     // after "'Rome'"

  for (size_t cut = 0; cut <= full.size(); ++cut) {
    SCOPED_TRACE(named("cut at ", static_cast<long>(cut)));
    const std::string prefix = full.substr(0, cut);
    outcome o = runon(prefix);
    ASSERT_EQ(o.r.status, 0);
    ASSERT_FALSE(o.r.out.empty());
    EXPECT_EQ(o.r.out.back(), '\n');
    EXPECT_EQ(o.r.out.find("\n\n"), o.r.out.size() == 1 ? std::string::npos : o.r.out.size() - 2);

    // The rule lines present, the last perhaps cut, are echoed in order.
    std::vector<std::string> echoes;
    for (size_t start = 0; start < prefix.size();) {
      size_t end = prefix.find('\n', start);
      if (end == start) break;
      if (end == std::string::npos) end = prefix.size();
      echoes.push_back(prefix.substr(start, end - start));
      start = end + 1;
    }
    size_t at = 0;
    for (const auto& e : echoes) {
      at = o.r.out.find(e + "\n", at);
      ASSERT_NE(at, std::string::npos) << "not echoed: " << e;
      at += e.size() + 1;
    }
    if (cut >= rulesend) {
      EXPECT_EQ(o.r.out, rule1 + "\n" + diag1 + rule2 + "\n\n");
    }

    // Warnings only; the cut-schema warning exactly when the cut falls inside
    // a schema line.
    for (size_t s = 0; s < o.r.err.size(); s = o.r.err.find('\n', s) + 1)
      EXPECT_EQ(o.r.err.compare(s, 19, "relrules: warning: "), 0) << o.r.err;
    const bool inperson = cut > personat && cut <= personclose;
    const bool inlives = cut > livesat && cut <= livesclose;
    EXPECT_EQ(o.r.err.find("ends inside its schema line") != std::string::npos, inperson || inlives)
        << o.r.err;
    if (inperson || inlives) {  // named as read so far, up to "("
      const size_t from = inperson ? personat : livesat;
      const size_t upto = std::min(cut, full.find('(', from));
      EXPECT_NE(o.r.err.find(warncutschema(full.substr(from, upto - from)) + "\n"),
                std::string::npos)
          << o.r.err;
    }

    // Relations read whole are written first, as in the whole file.
    if (cut >= personend) {
      EXPECT_EQ(o.output.substr(0, persontext.size()), persontext);
    }
    if (cut >= livesend) {
      EXPECT_EQ(o.output, fulloutput);
      EXPECT_EQ(o.r.err, "");
    }
  }
}

TEST(hostile, outofmemoryisonelineandkeepswrittenrelations) {
#ifdef RELRULES_SANITIZED
  GTEST_SKIP() << "AddressSanitizer reserves far more address space than the limit allows";
#else
  // Two relations of 6,000 rows without a common column: their product has
  // 36,000,000 rows, more than 256 MB of address space holds.
  std::string db = "p(X,Y):-a(X),b(Y).\n\na(X)\n";
  for (int i = 0; i < 6000; ++i) db += named("x", i) + "\n";
  db += "\nb(Y)\n";
  for (int i = 0; i < 6000; ++i) db += named("y", i) + "\n";
  tempdir dir;
  writeall(dir.file("db"), db);
  // Each thread's stack and the C library's memory arena for it take
  // address space too, so both runs name their thread count: what fits
  // under the limit is then the same on every machine.
  runresult r = runbinary({"--threads", "2", dir.file("db"), dir.file("out")}, "", 256L << 20);
  EXPECT_EQ(r.status, exitfailure);
  EXPECT_EQ(r.err, erroutofmemory() + "\n");
  EXPECT_EQ(r.out, "p(X,Y):-a(X),b(Y).\n");
  rowset a, b;
  for (int i = 0; i < 6000; ++i) {
    a.insert({named("x", i)});
    b.insert({named("y", i)});
  }
  EXPECT_EQ(readall(dir.file("out")), textof("a", {"X"}, {0}, a) + textof("b", {"Y"}, {0}, b));

  // Under the same limit, relations of 300 rows (a product of 90,000 rows)
  // go through: the limit fails only the run that needs more.
  std::string small = "p(X,Y):-a(X),b(Y).\n\na(X)\n";
  for (int i = 0; i < 300; ++i) small += named("x", i) + "\n";
  small += "\nb(Y)\n";
  for (int i = 0; i < 300; ++i) small += named("y", i) + "\n";
  writeall(dir.file("small"), small);
  runresult fits =
      runbinary({"--threads", "2", dir.file("small"), dir.file("out2")}, "", 256L << 20);
  EXPECT_EQ(fits.status, exitok);
  EXPECT_EQ(fits.err, "");
#endif
}

}  // namespace
}  // namespace relrules::test
