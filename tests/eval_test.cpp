// The warnings of rule evaluation and of a whole run, in memory.
#include "eval.h"

#include <gtest/gtest.h>

#include <memory>

#include "messages.h"
#include "rule.h"
#include "run.h"
#include "tempfile.h"
#include "testutil.h"

namespace relrules::test {
namespace {

using names = std::vector<std::string>;

struct outcome {
  std::string console, errors;
};

// Evaluates `ruletext` as rule number `number` over `tables`.
outcome evaluateline(const std::string& ruletext, idx number, catalogue& tables) {
  const std::optional<rule> r = parse(ruletext);
  EXPECT_TRUE(r.has_value()) << ruletext;
  writer console, errors;
  if (r) evaluate(*r, number, tables, evalio{console, errors});
  return {console.text(), errors.text()};
}

catalogue heldrelations() {
  catalogue tables{options{}};
  tables.add(maketable("r", {"X", "Y"}, {0, 1}, {{"1", "a"}, {"2", "b"}}));
  tables.add(maketable("h", {"X"}, {0}, {{"z"}}));
  return tables;
}

TEST(evaluate, atomwithoutrelationwarnsandderivesnorows) {
  struct tc {
    std::string rule;
    std::string console;
    names columns;  // of the derived relation "n"
  };
  const tc cases[] = {
      // The condition on X counts as applied to s: no "temp" relation.
      {"n(X):-s(X),X>1", "k: 0 w: 0 z: 0 nm[z]: X sch[w]: X\nidebejkell\n", {}},
      // The constant's selection on s is empty; r's projection brings X.
      {"n(X):-r(X,Y),s(X,'a').", "", {"X"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rule);
    catalogue tables = heldrelations();
    const outcome o = evaluateline(c.rule, 3, tables);
    EXPECT_EQ(o.console, c.console);
    EXPECT_EQ(o.errors, warnnorelation(3, "s") + "\n");
    EXPECT_NE(o.errors.find("rule 3"), std::string::npos);
    EXPECT_NE(o.errors.find("'s'"), std::string::npos);
    ASSERT_EQ(tables.size(), 3u);
    EXPECT_EQ(tables[2].name(), "n");
    EXPECT_EQ(namesof(tables[2]), c.columns);
    EXPECT_EQ(tables[2].rowcount(), 0);
  }
}

TEST(evaluate, mergeintoheldrelation) {
  struct tc {
    std::string rule;
    rows held;           // h's rows afterwards
    std::string errors;  // empty when the widths agree
  };
  const tc cases[] = {
      {"h(Y):-r(X,Y).", {{"z"}, {"a"}, {"b"}}, ""},
      {"h(X,Y):-r(X,Y).", {{"z"}}, warnmergewidth(2, "h", 1, 2) + "\n"},
      {"h():-.", {{"z"}}, warnmergewidth(2, "h", 1, 0) + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rule);
    catalogue tables = heldrelations();
    const outcome o = evaluateline(c.rule, 2, tables);
    EXPECT_EQ(o.console, "");
    EXPECT_EQ(o.errors, c.errors);
    ASSERT_EQ(tables.size(), 2u);
    EXPECT_EQ(rowsof(tables[1]), c.held);
    EXPECT_EQ(namesof(tables[1]), (names{"X"}));
  }
}

// The relations the rewrite test reads: a one-row relation's column X
// first, later, twice and of the other kind, and `big` of many rows.
catalogue rewriterelations(const options& settings) {
  catalogue tables{settings};
  tables.add(maketable("r", {"X", "Y"}, {0, 0}, {{"1", "a"}, {"2", "b"}, {"2", "c"}, {"3", "a"}}));
  tables.add(maketable("q", {"Y", "X"}, {0, 0}, {{"a", "2"}, {"b", "2"}, {"c", "1"}}));
  tables.add(maketable("w", {"X", "Y", "X"}, {0, 0, 0}, {{"2", "a", "2"}, {"2", "b", "3"}}));
  tables.add(maketable("k", {"X", "Y"}, {1, 0}, {{"2", "a"}}));
  rows many;
  for (int i = 0; i < 20000; ++i) many.push_back({std::to_string(i % 7), std::to_string(i)});
  tables.add(maketable("big", {"Y", "X"}, {0, 0}, many));
  return tables;
}

struct rewriteoutcome {
  std::string console, errors, relations;
  idx leftvalue = 0;  // joins done as a selection by the left's value
};

// `rules` planned over rewriterelations, rewritten when asked, executed one
// after the other; then every relation printed.
rewriteoutcome evaluaterules(const std::vector<std::string>& rules, bool rewritten,
                             const options& settings) {
  catalogue tables = rewriterelations(settings);
  writer console, errors, out;
  rewriteoutcome o;
  for (idx j = 0; j < rules.size(); ++j) {
    plan p = planrule(*parse(rules[j]), ruleplace{j + 1, j + 1, rules[j]}, tables);
    if (rewritten) rewrite(p);
    for (const step& s : p.steps) o.leftvalue += s.byvalue && s.valueleft;
    execute(p, tables, evalio{console, errors});
  }
  for (idx i = 0; i < tables.size(); ++i) tables.print(i, out);
  o.console = console.text();
  o.errors = errors.text();
  o.relations = out.text();
  return o;
}

// A rewritten plan prints what the plain one prints: the same lines, and
// every relation with the same columns, kinds and rows; in memory and with
// the rows in temporary files.
TEST(evaluate, rewrittenplansprintthesame) {
  struct tc {
    const char* what;
    std::vector<std::string> rules;
    idx leftvalue;  // joins the rewrite does by the left's value
  };
  const tc cases[] = {
      {"matched on the right's first column", {"p(A,B):-r(A,B),X=2"}, 1},
      {"matched on a later column", {"p(A,B):-q(A,B),X=2"}, 1},
      {"matched twice", {"p(A,B,C):-w(A,B,C),X=2"}, 1},
      {"no right row matches", {"p(A,B):-r(A,B),X=9"}, 1},
      {"then joined again", {"p(A,B,C):-r(A,B),q(C,A),X=2"}, 1},
      {"rows added to a held relation", {"r(A,B):-q(A,B),X=2", "t(A,B):-r(A,B),X=2"}, 2},
      {"many rows", {"p(A,B):-big(A,B),X=3", "t(A,B):-big(B,A),X=3"}, 2},
      {"a semi-join", {"p(A):-r(A,B),X=2", "t(A):-q(B,A),X=2"}, 0},
      {"a product, of another kind", {"p(A,B):-k(A,B),X=2"}, 0},
      {"on the right", {"p(A,B):-r(A,1),X=2", "t(A):-r(A,B),B=a,X=1,Y=c"}, 0},
      {"after a rule that prints lines", {"p(B):-r(A,B),A>1,X=2", "t(A,B):-r(A,B),X=2"}, 1},
  };
  tempdir dir;
  options budget;
  budget.memory = 64 << 10;
  budget.tmpdir = dir.path();
  for (const options& settings : {options{}, budget})
    for (const tc& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (settings.memory == budget.memory ? ", budget" : ""));
      const rewriteoutcome plain = evaluaterules(c.rules, false, settings);
      const uint64_t written = tempbyteswritten();
      const rewriteoutcome rewritten = evaluaterules(c.rules, true, settings);
      EXPECT_EQ(rewritten.leftvalue, c.leftvalue);
      EXPECT_EQ(rewritten.console, plain.console);
      EXPECT_EQ(rewritten.errors, plain.errors);
      EXPECT_EQ(rewritten.relations, plain.relations);
      EXPECT_EQ(plain.leftvalue, 0u);
      if (settings.memory == budget.memory && c.rules[0].find("big") != std::string::npos) {
        EXPECT_GT(tempbyteswritten(), written);  // the rows went to temporary files
      }
    }
}

// A first row wider than its header quotes the values past the header; an
// atom that reads those positions gets columns of those kinds, which a join
// matches as it matches any column (by name and kind: w joins on both of its
// columns) and keeps in its result, in memory and in pieces.
TEST(run, kindspasttheheaderflowthroughselectionsandjoins) {
  const std::string relations =
      "r(a)\n'1','2'\n'3'\n\n"
      "q(a,b)\n'1',3\n\n"
      "v(a,,c)\n'1','2',x\n'1','5',y\n\n";
  const std::string database =
      "s(X,Y,Z):-r(X,Y),q(X,Z).\n"
      "t(X,Y):-r(X,Y).\n"
      "p(Y,B):-r(X,Y),q(A,B).\n"
      "w(X,Y):-r(X,Y),v(X,Y,Z).\n"
      "\n" +
      relations;
  const std::string want = relations + relations +
                           "s(a,,b)\n'1','2',3\n\n"
                           "t(a,)\n'1','2'\n'3',''\n\n"
                           "p(,b)\n'',3\n'2',3\n\n"
                           "w(a,)\n'1','2'\n\n";
  tempdir dir;
  options spilling;
  spilling.memory = 1;
  spilling.tmpdir = dir.path();
  for (const options& settings : {options{}, spilling}) {
    SCOPED_TRACE(settings.memory);
    writer output, console, errors;
    run(std::make_shared<const std::string>(database), settings, runio{output, console, errors});
    EXPECT_EQ(output.text(), want);
    EXPECT_EQ(errors.text(), "");
  }
}

// Relations read whole from the file give back the bytes they were read
// from once printed with their bytes gathered: bytes handed back are
// overwritten here at once, and every relation must still print and join
// as it does from a file that keeps its bytes. A large relation with a long
// value, a large one that no rule reads and a small one keep theirs.
TEST(run, givenbackbytesarenotreadagain) {
  std::string text = "h(X,Y,Z):-r(X,Y),s(Y,Z).\ng(X,Y):-r(X,Y),l(X,Y).\nk(X):-t(X).\n\nr(X,Y)\n";
  for (int i = 0; i < 120000; ++i)
    text +=
        std::to_string((i * 7919L) % 120000) + ",'y" + std::to_string(i % 1000) + "-long-enough'\n";
  text += "\ns(Y,Z)\n";
  for (int i = 999; i >= 0; --i)
    text += "'y" + std::to_string(i) + "-long-enough',z" + std::to_string(i % 7) + "\n";
  text += "\nl(X,Y)\n" + std::string(70000, 'x') + ",'v'\n";
  for (int i = 0; i < 120000; ++i)
    text += std::to_string(120000 - i) + ",'y" + std::to_string(i % 1000) + "-long-enough'\n";
  text += "\nu(X,Y)\n";
  for (int i = 0; i < 120000; ++i)
    text += std::to_string((i * 7919L) % 120000) + ",not-read-by-any-rule\n";
  text += "\nt(X)\nb\na\n";
  const std::string bytes = text;
  for (unsigned threads : {1U, 2U}) {
    SCOPED_TRACE(threads);
    options settings;
    settings.threads = threads;
    settings.gatherfrom = 1 << 20;
    writer wantoutput, wantconsole, wanterrors;
    run(std::make_shared<const std::string>(bytes), settings,
        runio{wantoutput, wantconsole, wanterrors});

    auto owned = std::make_shared<std::string>(bytes);
    std::vector<std::pair<idx, idx>> given;
    relrules::database db{owned, *owned, nullptr, [&](idx from, idx to) {
                            given.emplace_back(from, to);
                            std::fill(owned->begin() + static_cast<std::ptrdiff_t>(from),
                                      owned->begin() + static_cast<std::ptrdiff_t>(to), '#');
                          }};
    writer output, console, errors;
    run(db, settings, runio{output, console, errors});
    EXPECT_EQ(output.text(), wantoutput.text());
    EXPECT_EQ(console.text(), wantconsole.text());
    EXPECT_EQ(errors.text(), "");
    // r's rows only: s and t are small, l has its long value, no rule reads
    // u (each has more than a megabyte of values but for s and t).
    const idx rfrom = bytes.find("r(X,Y)\n") + 7, rto = bytes.find("\ns(Y,Z)");
    ASSERT_EQ(given.size(), 1U);
    EXPECT_EQ(given[0].first, rfrom);
    EXPECT_GE(given[0].second, rto);
    EXPECT_LE(given[0].second, rto + 2);
  }
}

// Rules that join with one held relation share an index of it from its
// second join on, and what a semi-join of the same rows found; rows added to
// it by a later rule must be seen by the joins after.
TEST(evaluate, joinsseerowsaddedtoanindexedrelation) {
  catalogue tables{options{}};
  tables.add(maketable("p", {"X", "Y"}, {0, 0}, {{"1", "a"}, {"2", "b"}, {"3", "c"}, {"4", "d"}}));
  tables.add(maketable("s", {"Y", "Z"}, {0, 0}, {{"a", "x"}, {"b", "y"}}));
  tables.add(maketable("q", {"Y", "Z"}, {0, 0}, {{"c", "z"}}));
  struct tc {
    std::string rule;
    rows derived;  // sorted
  };
  const tc cases[] = {
      {"a(X,Y):-p(X,Y),s(Y,Z).", {{"1", "a"}, {"2", "b"}}},
      {"b(X,Y):-p(X,Y),s(Y,Z).", {{"1", "a"}, {"2", "b"}}},  // s's index kept
      {"e(X,Y):-p(X,Y),s(Y,Z).", {{"1", "a"}, {"2", "b"}}},  // the same rows probed
      {"f(X,Y,Z):-p(X,Y),s(Y,Z).", {{"1", "a", "x"}, {"2", "b", "y"}}},
      {"s(Y,Z):-q(Y,Z).", {}},
      {"c(X,Y):-p(X,Y),s(Y,Z).", {{"1", "a"}, {"2", "b"}, {"3", "c"}}},
      {"d(X,Y,Z):-p(X,Y),s(Y,Z).", {{"1", "a", "x"}, {"2", "b", "y"}, {"3", "c", "z"}}},
  };
  idx number = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rule);
    const idx before = tables.size();
    const outcome o = evaluateline(c.rule, ++number, tables);
    EXPECT_EQ(o.errors, "");
    if (c.derived.empty()) continue;
    ASSERT_EQ(tables.size(), before + 1);
    EXPECT_EQ(settled(rowsof(tables[before])), c.derived);
    if (number == 2) {
      EXPECT_GT(tables.keys().bytes(), 0u);  // the kept path is the one tested
    }
  }
  EXPECT_EQ(rowsof(tables[1]).size(), 3u);
}

TEST(run, warningsgotoerrorsonly) {
  struct tc {
    const char* what;
    std::string database;
    std::string console, output, errors;
  };
  const tc cases[] = {
      {"lines without a head are echoed and skipped",
       "h:-r\nh(X:-r(X\nh(X):-r(X,'a').\n\nr(X,Y)\n2,'a'\n1,'a'\n",
       "h:-r\nh(X:-r(X\nh(X):-r(X,'a').\n\n",
       "r(X,Y)\n1,'a'\n2,'a'\n\nr(X,Y)\n1,'a'\n2,'a'\n\nh(X)\n1\n2\n\n",
       warnbadhead(1) + "\n" + warnbadhead(2) + "\n"},
      {"a missing relation", "g(X):-q(X),X>1\n\nr(X)\n1\n",
       "g(X):-q(X),X>1\nk: 0 w: 0 z: 0 nm[z]: X sch[w]: X\nidebejkell\n\n",
       "r(X)\n1\n\nr(X)\n1\n\ng(\n", warnnorelation(1, "q") + "\n"},
      {"a merge of another width", "r(X,Y):-r(X,Y).\n\nr(X)\n1\n", "r(X,Y):-r(X,Y).\n\n",
       "r(X)\n1\n\nr(X)\n1\n\n", warnmergewidth(1, "r", 1, 2) + "\n"},
      {"a schema line cut off", "\nr(a", "\n", "r(a)\n\n\nr(a)\n\n\n", warncutschema("r") + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    writer output, console, errors;
    run(std::make_shared<const std::string>(c.database), options{}, runio{output, console, errors});
    EXPECT_EQ(console.text(), c.console);
    EXPECT_EQ(output.text(), c.output);
    EXPECT_EQ(errors.text(), c.errors);
  }
}

}  // namespace
}  // namespace relrules::test
