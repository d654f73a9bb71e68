// The warnings of rule evaluation and of a whole run, in memory.
#include "eval.h"

#include <gtest/gtest.h>

#include <memory>

#include "messages.h"
#include "rule.h"
#include "run.h"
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
    EXPECT_EQ(tables[2].columnnames(), c.columns);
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
    EXPECT_EQ(tables[1].columnnames(), (names{"X"}));
  }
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
