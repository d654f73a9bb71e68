// The rule parser: one table of rule lines and what they parse into, then a
// check of the shape of the result over many generated and mutated lines.
#include "rule.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>

namespace relrules {

bool operator==(const rule& a, const rule& b) {
  return a.headname == b.headname && a.nm == b.nm && a.atoms == b.atoms && a.args == b.args &&
         a.argkind == b.argkind && a.bounds == b.bounds && a.conds == b.conds;
}

void PrintTo(const rule& r, std::ostream* os) {
  using ::testing::PrintToString;
  *os << "{headname " << PrintToString(r.headname) << ", nm " << PrintToString(r.nm) << ", atoms "
      << PrintToString(r.atoms) << ", args " << PrintToString(r.args) << ", argkind "
      << PrintToString(r.argkind) << ", bounds " << PrintToString(r.bounds) << ", conds "
      << PrintToString(r.conds) << "}";
}

namespace test {
namespace {

using strings = std::vector<std::string>;
using ints = std::vector<int>;

rule make(std::string headname, strings nm, strings atoms, strings args, ints argkind, ints bounds,
          strings conds) {
  rule r;
  r.headname = std::move(headname);
  r.nm = std::move(nm);
  r.atoms = std::move(atoms);
  r.args = std::move(args);
  r.argkind = std::move(argkind);
  r.bounds = std::move(bounds);
  r.conds = std::move(conds);
  return r;
}

TEST(rule, parses) {
  struct tc {
    std::string text;
    std::optional<rule> want;  // nothing: the line is no rule
  };
  const std::string e = "\xc3\xa9";
  const tc cases[] = {
      // Atoms, constants and comparisons.
      {"p(X,Z):-r(X,Y),s(Y,Z).",
       make("p", {"X", "Z"}, {"r", "s"}, {"X", "Y", "Y", "Z"}, {1, 1, 1, 1}, {0, 2, 4}, {})},
      {"q(X):-r(X,'c'),X>1", make("q", {"X"}, {"r"}, {"X", "c"}, {1, 0}, {0, 2}, {"X>1"})},
      {"h(X):-X>3,r(X,Y).", make("h", {"X"}, {"r"}, {"X", "Y"}, {1, 1}, {0, 2}, {"X>3"})},
      {"h(X):-X>1,Y<2,r(X,Y),Z=3",
       make("h", {"X"}, {"r"}, {"X", "Y"}, {1, 1}, {0, 2}, {"X>1", "Y<2", "Z=3"})},
      {"h(X):-X>5,Y<3", make("h", {"X"}, {}, {}, {}, {0}, {"X>5", "Y<3"})},
      {"h(X):-r(X,'a b',5),X>3",
       make("h", {"X"}, {"r"}, {"X", "a b", "5"}, {1, 0, 0}, {0, 3}, {"X>3"})},
      {"h(X):-r(X,'a,b)'),s(X).",
       make("h", {"X"}, {"r", "s"}, {"X", "a,b)", "X"}, {1, 0, 1}, {0, 2, 3}, {})},
      {"h(X):-r(0,12x,'3',-5,_,5a).",
       make("h", {"X"}, {"r"}, {"0", "12x", "3", "-5", "_", "5a"}, {0, 0, 0, 1, 1, 0}, {0, 6}, {})},
      {"h(X):-r(" + e + ",X).", make("h", {"X"}, {"r"}, {e, "X"}, {1, 1}, {0, 2}, {})},
      {"h(X):-r(,X,).", make("h", {"X"}, {"r"}, {"", "X"}, {1, 1}, {0, 2}, {})},
      {"h(X):-r('a' ,X).", make("h", {"X"}, {"r"}, {"a", "", "X"}, {0, 1, 1}, {0, 3}, {})},
      {"h(X):-r(''),s('').", make("h", {"X"}, {"r", "s"}, {"", ""}, {0, 0}, {0, 1, 2}, {})},
      {"q(X,Y):-r(X,Y),Y='a'", make("q", {"X", "Y"}, {"r"}, {"X", "Y"}, {1, 1}, {0, 2}, {"Y='a'"})},
      {"h(X):-X>=5", make("h", {"X"}, {}, {}, {}, {0}, {"X>=5"})},
      {"h(X):-X=f(1),r(X).", make("h", {"X"}, {"r"}, {"X"}, {1}, {0, 1}, {"X=f(1)"})},
      {"h(X):-r(X=1).", make("h", {"X"}, {"r"}, {"X=1"}, {1}, {0, 1}, {})},
      {"h(X):-=", make("h", {"X"}, {}, {}, {}, {0}, {"="})},
      // Blanks are kept where they stand.
      {"h(X, Y):-r(X, Y).", make("h", {"X", " Y"}, {"r"}, {"X", " Y"}, {1, 1}, {0, 2}, {})},
      {"h(X):-r(X), s(X), X>1",
       make("h", {"X"}, {"r", " s"}, {"X", "X"}, {1, 1}, {0, 1, 2}, {" X>1"})},
      {" h(X):-r(X).", make(" h", {"X"}, {"r"}, {"X"}, {1}, {0, 1}, {})},
      // Empty parts.
      {"h():-r().", make("h", {}, {"r"}, {}, {}, {0, 0}, {})},
      {"():-().", make("", {}, {""}, {}, {}, {0, 0}, {})},
      {"h(X)", make("h", {"X"}, {}, {}, {}, {0}, {})},
      {"h(X):", make("h", {"X"}, {}, {}, {}, {0}, {})},
      {"h(X):-", make("h", {"X"}, {}, {}, {}, {0}, {})},
      {"h(X,,Y)", make("h", {"X", ",Y"}, {}, {}, {}, {0}, {})},
      // The separators are not examined.
      {"h(X):-r(X);s(X).", make("h", {"X"}, {"r", "s"}, {"X", "X"}, {1, 1}, {0, 1, 2}, {})},
      {"h(X)<=r(X)>X<1", make("h", {"X"}, {"r"}, {"X"}, {1}, {0, 1}, {"X<1"})},
      {"h(X)ABr(X)Cs(X)D", make("h", {"X"}, {"r", "s"}, {"X", "X"}, {1, 1}, {0, 1, 2}, {})},
      // Lines cut off by their end.
      {"h(X):-r(X)", make("h", {"X"}, {"r"}, {"X"}, {1}, {0, 1}, {})},
      {"h(X):-r(X). ", make("h", {"X"}, {"r"}, {"X"}, {1}, {0, 1}, {})},
      {"h(X):-r(X),s", make("h", {"X"}, {"r"}, {"X"}, {1}, {0, 1}, {})},
      {"h(X):-r(X,", make("h", {"X"}, {"r"}, {"X"}, {1}, {0, 1}, {})},
      {"h(X):-r(X,Y", make("h", {"X"}, {"r"}, {"X", "Y"}, {1, 1}, {0, 2}, {})},
      {"h(X):-r(", make("h", {"X"}, {"r"}, {}, {}, {0, 0}, {})},
      {"h(X):-r('a", make("h", {"X"}, {"r"}, {"a"}, {0}, {0, 1}, {})},
      {"h(X):-r('a')", make("h", {"X"}, {"r"}, {"a"}, {0}, {0, 1}, {})},
      {"h(X):-r(12", make("h", {"X"}, {"r"}, {"12"}, {0}, {0, 1}, {})},
      {"h(X):-X>", make("h", {"X"}, {}, {}, {}, {0}, {"X>"})},
      {"h(X):-X", make("h", {"X"}, {}, {}, {}, {0}, {})},
      {"h(X:-r(Y).", make("h", {"X:-r(Y"}, {}, {}, {}, {0}, {})},
      {"h:-r(X).", make("h:-r", {"X"}, {}, {}, {}, {0}, {})},
      // No head: no "(", or no ")" after the first "(".
      {"", std::nullopt},
      {"h:-r", std::nullopt},
      {"h(X:-r(X", std::nullopt},
      {"h)(X", std::nullopt},
      {"(", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.text));
    EXPECT_EQ(parse(c.text), c.want);
  }
}

// Whether `text` has a "(" and a ")" somewhere after the first "(".
bool hashead(const std::string& text) {
  const size_t open = text.find('(');
  return open != std::string::npos && text.find(')', open) != std::string::npos;
}

TEST(rule, shapeholdsforanyline) {
  const std::string seeds[] = {
      "p(X,Z):-r(X,Y),s(Y,Z).",           "q(X):-r(X,'c'),X>1", "h(X):-X>3,r(X,Y).",
      "h(X):-r(X,'a,b)'),s(X).",          "h():-r().",          "t(X,Y):-X=1,Y=2",
      "h(X, Y):-r(X, Y), s(Y,'q'),Y<'z'",
  };
  const std::string alphabet = "()',=<>:-. X1";
  std::mt19937 rng(20261214);
  auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };

  std::vector<std::string> lines;
  for (int n = 0; n < 200; ++n) {  // random lines over the characters that matter
    std::string s;
    const size_t len = pick(16);
    for (size_t i = 0; i < len; ++i) s += alphabet[pick(alphabet.size())];
    lines.push_back(s);
  }
  for (int n = 0; n < 400; ++n) {  // seeds with a few edits, or cut short
    std::string s = seeds[pick(std::size(seeds))];
    const size_t edits = 1 + pick(3);
    for (size_t k = 0; k < edits && !s.empty(); ++k) {
      const size_t at = pick(s.size());
      switch (pick(4)) {
        case 0:
          s.erase(at, 1);
          break;
        case 1:
          s.insert(at, 1, alphabet[pick(alphabet.size())]);
          break;
        case 2:
          s[at] = alphabet[pick(alphabet.size())];
          break;
        default:
          s.resize(at);
          break;
      }
    }
    lines.push_back(s);
  }
  for (const std::string& s : seeds)
    for (size_t cut = 0; cut <= s.size(); ++cut) lines.push_back(s.substr(0, cut));

  int parsed = 0;
  for (const std::string& s : lines) {
    SCOPED_TRACE(::testing::PrintToString(s));
    const std::optional<rule> r = parse(s);
    ASSERT_EQ(r.has_value(), hashead(s));
    if (!r) continue;
    ++parsed;
    EXPECT_EQ(r->headname, s.substr(0, s.find('(')));
    EXPECT_EQ(r->argkind.size(), r->args.size());
    for (int k : r->argkind) EXPECT_TRUE(k == 0 || k == 1) << k;
    ASSERT_EQ(r->bounds.size(), r->atoms.size() + 1);
    EXPECT_EQ(r->bounds.front(), 0);
    for (size_t i = 1; i < r->bounds.size(); ++i) EXPECT_LE(r->bounds[i - 1], r->bounds[i]);
    EXPECT_EQ(static_cast<size_t>(r->bounds.back()), r->args.size());
  }
  EXPECT_GT(parsed, 200);  // the mutations keep most lines rules
}

}  // namespace
}  // namespace test
}  // namespace relrules
