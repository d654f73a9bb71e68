// Rule plans: what a rule reads, with which columns and kinds, how its
// operands join and where the result goes, shown as the plan text; the
// rewrites; and the join's column matching on wide relations.
#include "plan.h"

#include <gtest/gtest.h>

#include <ctime>

#include "rule.h"

namespace relrules::test {
namespace {

// One held relation: "r(A,'B')" gives r with a bare A and a quoted B.
struct held {
  // The text must hold an opening bracket and end with the closing one: the last byte is dropped
  // unread, and commas part the columns. Quotes around a column name give it kind 1 and are not
  // part of the name.
  std::string schema;
  idx rule = 0;  // the rule that derived it; 0: read from the file
};

// Builds the list planrule reads, in the order given. That order shows in the expected texts: the
// first relation with rule 0 is printed as "relation 1", while one with rule 1 is printed as "rule
// 1" instead of by its place.
schemalist schemasof(const std::vector<held>& relations) {
  schemalist out;
  for (const held& h : relations) {
    const std::string& s = h.schema;
    const size_t open = s.find('(');
    columns cols;
    // Traced on "r(A,'B')", where the closing bracket is at 7: the first name runs from 2 to the
    // comma at 3, the second from 4 to 7, and the next start, 8, ends the loop. For "r()" the
    // start is already at the bracket, so no column is made.
    size_t at = open + 1;
    while (at < s.size() - 1) {
      // After the last comma find gives npos, the largest size_t, so the minimum falls back to the
      // closing bracket and keeps it out of the last name.
      const size_t end = std::min(s.find(',', at), s.size() - 1);
      std::string name = s.substr(at, end - at);
      // Only the front quote is tested; the last byte is then dropped as its partner. A backslash
      // is an ordinary byte here, so 'A\' gives the name A\, which the plan text prints with the
      // backslash doubled.
      const bool quoted = name.size() > 1 && name.front() == '\'';
      if (quoted) name = name.substr(1, name.size() - 2);
      // The kind takes part in matching: r(X) and s('X') share no column, and joining them is a
      // product.
      cols.push_back({name, quoted ? 1 : 0});
      at = end + 1;
    }
    // The columns are moved out, which is fine because the vector is made afresh for each
    // relation.
    out.add(s.substr(0, open), std::move(cols), h.rule);
  }
  return out;
}

// The rule's plan as text, rewritten or not.
std::string dumped(const std::string& text, const std::vector<held>& relations, bool rewritten) {
  // Parsing, planning, rewriting and printing run in this order on one text. The text is also
  // handed to planrule through ruleplace, because the plan's heading repeats it.
  const std::optional<rule> r = parse(text);
  // An ASSERT cannot stand here, since it returns nothing and this function returns a string. The
  // failure is recorded and the next line leaves before the empty optional is read.
  EXPECT_TRUE(r.has_value()) << text;
  if (!r) return {};
  plan p = planrule(*r, ruleplace{2, 3, text}, schemasof(relations));
  // Rewriting changes the plan in place, so it has to come before the text is made.
  if (rewritten) rewrite(p);
  return dumpplan(p);
}

// One row of the table below. The order of `relations` matters, because their numbers appear in
// the expected text, and `what` is shown only when the comparison fails.
struct plancase {
  const char* what;
  std::string rule;
  std::vector<held> relations;
  std::string plan;  // rewritten
};

// The whole text is compared, so a change of wording, step order or numbering in dumpplan or
// planrule shows up here. In these cases selections and one-row relations come before head
// projections, then the joins, then the merge. A step marked removed keeps its number, so that
// later steps can still refer to it.
TEST(plan, dumps) {
  // Result columns carry the held relation's names, not the rule's variables: p(X):-r(X,'c',Y)
  // over r(A,'B',C) gives A,C. That is why, in p(X):-r(X,1),Z=3 over r(Z,A), the free condition on
  // Z meets a column although r's atom never mentions Z: step 4 then selects the rows of step 1
  // whose Z is 3.
  const plancase cases[] = {
      {"a selection joined with its own source",
       "g(X,Y):-r(X,Y),X>5",
       {{"r(X,Y)"}},
       "rule 2, line 3: g(X,Y):-r(X,Y),X>5\n"
       "  1. selection by condition of 'r' (relation 1), column 1 > 5 as bytes: X,Y\n"
       "  2. head projection of 'r' (relation 1), columns 1,2: X,Y -- removed: only step 3 reads "
       "it\n"
       "  3. semi-join of steps 1 and 2 on X,Y: X,Y -- removed: every row of step 1 is a row of "
       "step 2\n"
       "  4. merge into new relation 'g': X,Y\n"},
      {"a constant keeps every variable column",
       "p(X):-r(X,'c',Y)",
       {{"r(A,'B',C)"}},
       "rule 2, line 3: p(X):-r(X,'c',Y)\n"
       "  1. selection by constant of 'r' (relation 1), column 2 = c: A,C\n"
       "  2. head projection of 'r' (relation 1), columns 1: A\n"
       "  3. semi-join of steps 1 and 2 on A: A,C\n"
       "  4. merge into new relation 'p': A,C\n"},
      {"a condition keeps the head's columns; its own source joins in",
       "p(Y):-r(X,Y),X<3",
       {{"r(X,Y)"}},
       "rule 2, line 3: p(Y):-r(X,Y),X<3\n"
       "  1. selection by condition of 'r' (relation 1), column 1 < 3 as bytes: Y\n"
       "  2. head projection of 'r' (relation 1), columns 2: Y -- removed: only step 3 reads it\n"
       "  3. semi-join of steps 1 and 2 on Y: Y -- removed: every row of step 1 is a row of step "
       "2\n"
       "  4. merge into new relation 'p': Y\n"},
      {"an atom without relation",
       "p(X):-q(X,1),X>2",
       {},
       "rule 2, line 3: p(X):-q(X,1),X>2\n"
       "  1. atom 'q': no relation of that name\n"
       "     relrules: warning: rule 2: no relation named 'q'; it contributes no rows\n"
       "  2. selection by constant of 'q' (no relation), column 2 = 1: no column\n"
       "  3. selection by condition of 'q' (no relation), column 1 > 2 as bytes: no column\n"
       "  4. join of steps 2 and 3, no common column: product: no column\n"
       "  5. merge into new relation 'p': no column\n"},
      {"a free condition whose column matches",
       "p(X):-r(X,1),Z=3",
       {{"r(Z,A)"}},
       "rule 2, line 3: p(X):-r(X,1),Z=3\n"
       "  1. selection by constant of 'r' (relation 1), column 2 = 1: Z\n"
       "  2. one-row relation of value 3 from 'Z=3': Z -- removed: step 4 selects by its value\n"
       "  3. head projection of 'r' (relation 1), columns 1: Z -- removed: only step 5 reads it\n"
       "  4. semi-join of steps 1 and 2 on Z, as a selection by the value of step 2: Z\n"
       "  5. semi-join of steps 4 and 3 on Z: Z -- removed: every row of step 4 is a row of step "
       "3\n"
       "  6. merge into new relation 'p': Z\n"},
      {"a one-row relation on the left, matched on the right's first column",
       "p(A,B):-r(A,B),X=2",
       {{"r(X,Y)"}},
       "rule 2, line 3: p(A,B):-r(A,B),X=2\n"
       "  1. one-row relation of value 2 from 'X=2': X -- removed: step 3 selects by its value\n"
       "  2. head projection of 'r' (relation 1), columns 1,2: X,Y\n"
       "  3. join of steps 1 and 2 on X, as a selection by the value of step 1: X,Y\n"
       "  4. merge into new relation 'p': X,Y\n"},
      // The join's columns, not the right's (Y,X), are the selection's.
      {"a one-row relation on the left, matched on a later column",
       "p(A,B):-r(A,B),X=2",
       {{"r(Y,X)"}},
       "rule 2, line 3: p(A,B):-r(A,B),X=2\n"
       "  1. one-row relation of value 2 from 'X=2': X -- removed: step 3 selects by its value\n"
       "  2. head projection of 'r' (relation 1), columns 1,2: Y,X\n"
       "  3. join of steps 1 and 2 on X, as a selection by the value of step 1: X,Y\n"
       "  4. merge into new relation 'p': X,Y\n"},
      {"a one-row relation on the left, matched twice",
       "p(A,B,C):-r(A,B,C),X=2",
       {{"r(X,Y,X)"}},
       "rule 2, line 3: p(A,B,C):-r(A,B,C),X=2\n"
       "  1. one-row relation of value 2 from 'X=2': X -- removed: step 3 selects by its value\n"
       "  2. head projection of 'r' (relation 1), columns 1,2,3: X,Y,X\n"
       "  3. join of steps 1 and 2 on X,X, as a selection by the value of step 1: X,Y\n"
       "  4. merge into new relation 'p': X,Y\n"},
      // A semi-join makes the one row once; a selection would make it once
      // for each right row that matches.
      {"a one-row relation on the left of a semi-join",
       "p(A):-r(A,B),X=2",
       {{"r(X,Y)"}},
       "rule 2, line 3: p(A):-r(A,B),X=2\n"
       "  1. one-row relation of value 2 from 'X=2': X\n"
       "  2. head projection of 'r' (relation 1), columns 1: X\n"
       "  3. semi-join of steps 1 and 2 on X: X\n"
       "  4. merge into new relation 'p': X\n"},
      {"a one-row relation on the left of a product, of another kind",
       "p(A,B):-r(A,B),X=2",
       {{"r('X',Y)"}},
       "rule 2, line 3: p(A,B):-r(A,B),X=2\n"
       "  1. one-row relation of value 2 from 'X=2': X\n"
       "  2. head projection of 'r' (relation 1), columns 1,2: 'X',Y\n"
       "  3. join of steps 1 and 2, no common column: product: X,'X',Y\n"
       "  4. merge into new relation 'p': X,'X',Y\n"},
      // Only the first join has the one-row relation on its left.
      {"a one-row relation on the left, then a join",
       "p(A,B,C):-r(A,B),s(C,A),X=2",
       {{"r(X,Y)"}, {"s(Y,X)"}},
       "rule 2, line 3: p(A,B,C):-r(A,B),s(C,A),X=2\n"
       "  1. one-row relation of value 2 from 'X=2': X -- removed: step 4 selects by its value\n"
       "  2. head projection of 'r' (relation 1), columns 1,2: X,Y\n"
       "  3. head projection of 's' (relation 2), columns 2,1: X,Y\n"
       "  4. join of steps 1 and 2 on X, as a selection by the value of step 1: X,Y\n"
       "  5. semi-join of steps 4 and 3 on X,Y: X,Y\n"
       "  6. merge into new relation 'p': X,Y\n"},
      {"two one-row relations: the right one is selected by",
       "p(A,B):-r(A,B),X=2,X=3",
       {{"r(X,Y)"}},
       "rule 2, line 3: p(A,B):-r(A,B),X=2,X=3\n"
       "  1. one-row relation of value 2 from 'X=2': X\n"
       "  2. one-row relation of value 3 from 'X=3': X -- removed: step 4 selects by its value\n"
       "  3. head projection of 'r' (relation 1), columns 1,2: X,Y\n"
       "  4. semi-join of steps 1 and 2 on X, as a selection by the value of step 2: X\n"
       "  5. join of steps 4 and 3 on X: X,Y\n"
       "  6. merge into new relation 'p': X,Y\n"},
      {"a free condition that matches nothing",
       "p(X):-r(X),Z>3",
       {{"r(X)"}},
       "rule 2, line 3: p(X):-r(X),Z>3\n"
       "  1. one-row relation of value 3 from 'Z>3': Z\n"
       "  2. head projection of 'r' (relation 1), columns 1: X\n"
       "  3. join of steps 1 and 2, no common column: product: Z,X\n"
       "  4. merge into new relation 'p': Z,X\n"},
      {"quoted in one relation, bare in the other",
       "p(X,Y):-r(X),s(Y)",
       {{"r(X)"}, {"s('X')"}},
       "rule 2, line 3: p(X,Y):-r(X),s(Y)\n"
       "  1. head projection of 'r' (relation 1), columns 1: X\n"
       "  2. head projection of 's' (relation 2), columns 1: 'X'\n"
       "  3. join of steps 1 and 2, no common column: product: X,'X'\n"
       "  4. merge into new relation 'p': X,'X'\n"},
      {"two relations of one name",
       "p(X):-r(X)",
       {{"r(X)"}, {"r(X)", 1}},
       "rule 2, line 3: p(X):-r(X)\n"
       "  1. head projection of 'r' (relation 1), columns 1: X\n"
       "  2. head projection of 'r' (rule 1), columns none: no column\n"
       "  3. join of steps 1 and 2, no common column: product: X\n"
       "  4. merge into new relation 'p': X\n"},
      {"rows added to a held relation",
       "p(X):-r(X)",
       {{"r(X)"}, {"p(X)", 1}},
       "rule 2, line 3: p(X):-r(X)\n"
       "  1. head projection of 'r' (relation 1), columns 1: X\n"
       "  2. merge into 'p' (rule 1), rows added: X\n"},
      {"a held relation of another width",
       "p(X):-r(X)",
       {{"r(X)"}, {"p(X,Y)"}},
       "rule 2, line 3: p(X):-r(X)\n"
       "  1. head projection of 'r' (relation 1), columns 1: X\n"
       "  2. merge into 'p' (relation 2): 1 columns against its 2, no rows added\n"
       "     relrules: warning: rule 2: derived 1 columns but 'p' has 2; its rows are not added\n"},
      {"no item",
       "p(X):-x",
       {},
       "rule 2, line 3: p(X):-x\n"
       "  1. merge into new relation 'p': no column\n"},
      {"an operator that passes every row",
       "p(X):-r(X),X!=1",
       {{"r(X)"}},
       "rule 2, line 3: p(X):-r(X),X!=1\n"
       "  1. selection by condition of 'r' (relation 1), column 1 with operator !, which passes "
       "every row: X\n"
       "  2. head projection of 'r' (relation 1), columns 1: X -- removed: only step 3 reads it\n"
       "  3. semi-join of steps 1 and 2 on X: X -- removed: every row of step 1 is a row of step "
       "2\n"
       "  4. merge into new relation 'p': X\n"},
      {"a join on two pairs of one column",
       "p(X):-r(X,X),s(X)",
       {{"r(X,X)"}, {"s(X)"}},
       "rule 2, line 3: p(X):-r(X,X),s(X)\n"
       "  1. head projection of 'r' (relation 1), columns 1,2: X,X\n"
       "  2. head projection of 's' (relation 2), columns 1: X\n"
       "  3. semi-join of steps 1 and 2 on X,X: X,X\n"
       "  4. merge into new relation 'p': X,X\n"},
      {"a join that keeps right columns",
       "p(X,Y,Z):-r(X,Y),s(Y,Z)",
       {{"r(X,Y)"}, {"s(Y,Z)"}},
       "rule 2, line 3: p(X,Y,Z):-r(X,Y),s(Y,Z)\n"
       "  1. head projection of 'r' (relation 1), columns 1,2: X,Y\n"
       "  2. head projection of 's' (relation 2), columns 1,2: Y,Z\n"
       "  3. join of steps 1 and 2 on Y: X,Y,Z\n"
       "  4. merge into new relation 'p': X,Y,Z\n"},
      {"one atom twice",
       "p(X):-r(X),r(X)",
       {{"r(X)"}},
       "rule 2, line 3: p(X):-r(X),r(X)\n"
       "  1. head projection of 'r' (relation 1), columns 1: X\n"
       "  2. head projection of 'r' (relation 1), columns 1: X -- removed: only step 3 reads it\n"
       "  3. semi-join of steps 1 and 2 on X: X -- removed: every row of step 1 is a row of step "
       "2\n"
       "  4. merge into new relation 'p': X\n"},
      {"control bytes and quotes in names",
       "p\tq(X):-r\x01(X,'a\nb')",
       {{"r\x01('A\\')"}},
       "rule 2, line 3: p\\tq(X):-r\\x01(X,'a\\nb')\n"
       "  1. selection by constant of 'r\\x01' (relation 1), column 2 = a\\nb: 'A\\\\'\n"
       "  2. head projection of 'r\\x01' (relation 1), columns 1: 'A\\\\' -- removed: only step 3 "
       "reads it\n"
       "  3. semi-join of steps 1 and 2 on 'A\\\\': 'A\\\\' -- removed: every row of step 1 is a "
       "row of step 2\n"
       "  4. merge into new relation 'p\\tq': 'A\\\\'\n"},
  };
  // EXPECT lets the loop go on after a mismatch, so one run reports every case that differs.
  for (const plancase& c : cases) EXPECT_EQ(dumped(c.rule, c.relations, true), c.plan) << c.what;
}

// Without rewrites every step stays, and the rewrites only mark steps:
// the same steps in the same order, with the same lines and columns.
TEST(plan, rewritesonlymarksteps) {
  // r is held twice, once from the file and once from rule 1, so that plans with several relations
  // behind one atom are covered too.
  const std::vector<held> relations = {{"r(X,Y)"}, {"s(Y,Z)"}, {"r(X,Y)", 1}};
  for (const char* text : {"g(X,Y):-r(X,Y),X>5", "g(X,Y):-r(X,Y),X>5,Y<2", "p(X):-r(X,Y),Y=3,Q=1",
                           "p(Y):-s(Y,1),Y=a,r(X,Y)"}) {
    // Each text above must parse, because the optional is read without a test.
    const rule r = *parse(text);
    // From here to the end of the loop body `held` means this list and hides the struct of that
    // name.
    const schemalist held = schemasof(relations);
    const plan plain = planrule(r, ruleplace{1, 1, text}, held);
    // The copy has to be taken before rewrite, which works in place; `plain` then stays as
    // planrule made it and serves as the reference.
    plan rewritten = plain;
    rewrite(rewritten);
    // This must stop the test when it fails: the loop below indexes both plans by the length of
    // the first.
    ASSERT_EQ(plain.steps.size(), rewritten.steps.size()) << text;
    for (idx n = 0; n < plain.steps.size(); ++n) {
      const step &a = plain.steps[n], &b = rewritten.steps[n];
      // Only the plain plan is checked for the two marks. They are what rewrite may set, so the
      // other plan is free to differ in them; everything compared below must be equal.
      EXPECT_TRUE(a.removed.empty() && !a.byvalue) << text;
      EXPECT_EQ(a.kind, b.kind) << text;
      EXPECT_EQ(a.result, b.result) << text;
      // Each step is printed with the plan it belongs to, so the lines would also differ if a
      // rewrite had changed something else in the plan that they draw on.
      EXPECT_EQ(linesbefore(plain, a), linesbefore(rewritten, b)) << text;
      EXPECT_EQ(linesafter(a), linesafter(b)) << text;
      EXPECT_EQ(a.warnings, b.warnings) << text;
    }
  }
}

// Matching columns by name and kind takes time linear in their number.
TEST(plan, widejoinmatchesinlineartime) {
  // Comparing every left column with every right one would take about 10,000,000,000 comparisons
  // at this width, which is what the time limit below tells apart from linear work.
  constexpr idx n = 100000;
  columns left, right;
  // Names are distinct and the kind follows the number's parity: 0 gives c0 of kind 0, 7 gives c7
  // of kind 1.
  auto named = [](idx i) {
    std::string s = "c";
    s += std::to_string(i);
    return column{s, static_cast<int32_t>(i % 2)};
  };
  // The right side runs backwards, so left column i has its one partner at right position n - 1 -
  // i, and pairing by position would not find it.
  for (idx i = 0; i < n; ++i) {
    left.push_back(named(i));
    right.push_back(named(n - 1 - i));
  }
  // It stands at index n, and c0 on the left has kind 0, so this is the one right column without a
  // partner.
  right.push_back({"c0", 1});  // a name that matches, of the other kind
  // CPU time, so that other work on the machine does not count.
  const std::clock_t start = std::clock();
  const joinshape s = joincolumns(left, right);
  // Under the sanitizers the limit below is compiled out and nothing reads this value, hence the
  // attribute.
  [[maybe_unused]] const double seconds =
      static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
#ifndef RELRULES_SANITIZED
  EXPECT_LT(seconds, 1.0);
#endif
  // Stops the test on a wrong count, since the next lines index the first and the last pair.
  ASSERT_EQ(s.pairs.size(), n);
  // The extra brackets keep the macro from taking the comma inside the braces as the end of an
  // argument.
  EXPECT_EQ(s.pairs[0], (matchpair{0, n - 1}));
  EXPECT_EQ(s.pairs[n - 1], (matchpair{n - 1, 0}));
  // With braces this is a vector of one element whose value is n, not a vector of n elements.
  EXPECT_EQ(s.rightkept, std::vector<idx>{n});
  EXPECT_EQ(s.result.size(), n + 1);
}

// Pairs come in left then right order, every pair of one name and kind.
TEST(plan, joincolumnsorder) {
  // X stands twice on each side with the same kind, which makes 2 x 2 = 4 pairs. Y is on both
  // sides but with kinds 1 and 0, so it pairs with nothing and the right's Y is kept beside the
  // left's.
  const columns left = {{"X", 0}, {"Y", 1}, {"X", 0}};
  const columns right = {{"X", 0}, {"Y", 0}, {"X", 0}, {"Z", 0}};
  const joinshape s = joincolumns(left, right);
  const std::vector<matchpair> want = {{0, 0}, {0, 2}, {2, 0}, {2, 2}};
  EXPECT_EQ(s.pairs, want);
  EXPECT_EQ(s.rightkept, (std::vector<idx>{1, 3}));
  // Every left column stays, its repeated X included, and then the kept right columns 1 and 3
  // follow in their own order.
  EXPECT_EQ(s.result, (columns{{"X", 0}, {"Y", 1}, {"X", 0}, {"Y", 0}, {"Z", 0}}));
  // With no pair at all the join is a product. When every right column is paired, as on the next
  // line, the right side adds no column and the join is a semi-join.
  EXPECT_TRUE(joincolumns(left, {{"Q", 0}}).product());
  EXPECT_TRUE(joincolumns(left, {{"Y", 1}}).semi());
}

// Right sides of every width up to past the point where columns are
// matched through an index instead of by a scan, with repeated names, both
// kinds and names that differ only in their last byte: the pairs, the kept
// right columns and the result are those of comparing every left column
// with every right one.
TEST(plan, joincolumnsofeverywidth) {
  // A comes in both kinds, AB and AC part only at the last byte, and one name is empty.
  const columns pool = {{"A", 0}, {"A", 1}, {"B", 0}, {"AB", 0}, {"AC", 0}, {"", 0}};
  for (idx width = 0; width <= 20; ++width)
    for (idx seed = 0; seed < 5; ++seed) {
      columns left, right;
      // The step 5 has no common factor with the pool's size 6, so seven columns visit each entry
      // once and the first one again: seed 0 takes entries 0, 5, 4, 3, 2, 1, 0.
      for (idx i = 0; i < 7; ++i) left.push_back(pool[(i * 5 + seed) % pool.size()]);
      // As 7 leaves 1 when divided by 6, entries advance by one, with one more skipped at every
      // fourth column. Seed 0 takes 0, 1, 2, 3, 5, 0, 1, 2, 4, so repeats on the right start at
      // width 6.
      for (idx j = 0; j < width; ++j)
        right.push_back(pool[(j * 7 + seed * 3 + j / 4) % pool.size()]);
      std::vector<matchpair> pairs;
      std::vector<bool> matched(width, false);
      // Left outside and right inside gives the pairs in the order joincolumns must return them;
      // the comparison below is of sequences, not of sets.
      for (idx i = 0; i < left.size(); ++i)
        for (idx j = 0; j < width; ++j)
          if (left[i] == right[j]) {
            pairs.push_back({i, j});
            // A flag is enough however many left columns match: a right column with several
            // partners makes several pairs but is left out of the kept ones just once.
            matched[j] = true;
          }
      std::vector<idx> kept;
      columns result = left;
      for (idx j = 0; j < width; ++j)
        if (!matched[j]) {
          kept.push_back(j);
          result.push_back(right[j]);
        }
      const joinshape s = joincolumns(left, right);
      // Width and seed are all that is needed to build the failing columns again, as nothing here
      // is random.
      EXPECT_EQ(s.pairs, pairs) << width << " " << seed;
      EXPECT_EQ(s.rightkept, kept) << width << " " << seed;
      EXPECT_EQ(s.result, result) << width << " " << seed;
    }
}

}  // namespace
}  // namespace relrules::test
