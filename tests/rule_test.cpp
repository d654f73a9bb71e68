// The rule parser: one table of rule lines and what they parse into, then a
// check of the shape of the result over many generated and mutated lines.
#include "rule.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>

#include "relations.h"

namespace relrules {

void PrintTo(const rule& r, std::ostream* os) {
  using ::testing::PrintToString;
  *os << "{headname " << PrintToString(r.headname) << ", nm " << PrintToString(r.headvars);
  for (const atom& a : r.atoms) {
    *os << ", atom " << PrintToString(a.name) << " from " << a.first << " (";
    for (const argument& arg : a.args)
      *os << (arg.isvariable() ? " var " : " const ") << PrintToString(arg.text);
    *os << " )";
  }
  for (const condition& c : r.conds) *os << ", cond " << PrintToString(c.text);
  *os << "}";
}

namespace test {
namespace {

// A rule from its parts written flat: every atom's arguments one after the
// other in `args`, with their kinds (1 variable, 0 constant), and `bounds`
// giving where each atom's arguments begin and end. The parts are literal
// lists (see namelist), so that the table of cases below compiles quickly.
rule make(std::string_view headname, namelist nm, namelist atoms, namelist args,
          std::initializer_list<int> kinds, std::initializer_list<int> bounds, namelist conds) {
  const std::string_view* arg = args.begin();
  const int* kind = kinds.begin();
  const int* bound = bounds.begin();
  rule r;
  r.headname = std::string(headname);
  r.headvars = tonames(nm);
  for (size_t k = 0; k < atoms.size(); ++k) {
    atom a{std::string(atoms.begin()[k]), {}, static_cast<size_t>(bound[k])};
    for (int i = bound[k]; i < bound[k + 1]; ++i)
      a.args.push_back({std::string(arg[i]), kind[i] == 1 ? argkind::variable : argkind::constant});
    r.atoms.push_back(std::move(a));
  }
  EXPECT_EQ(static_cast<size_t>(bounds.end()[-1]), args.size());
  for (std::string_view c : conds) r.conds.push_back(makecondition(std::string(c)));
  return r;
}

// Where the parser put each part of `text`, as the part's bytes and its
// offset: "X@2" spans the byte "X" at offset 2, "@8" nothing at offset 8.
std::string spansof(const rule& r, std::string_view text) {
  auto piece = [&](span s) {
    return std::string(text.substr(s.begin, s.end - s.begin)) + "@" + std::to_string(s.begin);
  };
  std::string out = "head";
  for (span v : r.headvarsat) out += " " + piece(v);
  out += " )@" + std::to_string(r.headclose);
  for (const atom& a : r.atoms) {
    out += " | atom " + piece(a.at) + " name " + piece(a.nameat) + " args";
    for (const argument& g : a.args) out += " " + piece(g.at);
  }
  for (const condition& c : r.conds) out += " | cond " + piece(c.at);
  if (r.dropped.end > r.dropped.begin) out += " | dropped " + piece(r.dropped);
  return out;
}

TEST(rule, parses) {
  struct tc {
    std::string text;
    std::optional<rule> want;  // nothing: the line is no rule
    std::string spans = {};    // spansof the parsed rule, when given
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
       make("h", {"X"}, {"r", "s"}, {"X", "a,b)", "X"}, {1, 0, 1}, {0, 2, 3}, {}),
       "head X@2 )@3 | atom r(X,'a,b)')@6 name r@6 args X@8 'a,b)'@10 | atom s(X)@18 name s@18 "
       "args X@20"},
      {"h(X):-r(0,12x,'3',-5,_,5a).",
       make("h", {"X"}, {"r"}, {"0", "12x", "3", "-5", "_", "5a"}, {0, 0, 0, 1, 1, 0}, {0, 6}, {})},
      {"h(X):-r(" + e + ",X).", make("h", {"X"}, {"r"}, {e, "X"}, {1, 1}, {0, 2}, {})},
      // Offsets count bytes: a two-byte letter spans two.
      {"h(" + e + "):-" + e + "(X," + e + ")," + e + ">1",
       make("h", {e}, {e}, {"X", e}, {1, 1}, {0, 2}, {e + ">1"}),
       "head " + e + "@2 )@4 | atom " + e + "(X," + e + ")@7 name " + e + "@7 args X@10 " + e +
           "@12 | cond " + e + ">1@16"},
      // An empty argument spans nothing; after the last "," none is read.
      {"h(X):-r(,X,).", make("h", {"X"}, {"r"}, {"", "X"}, {1, 1}, {0, 2}, {}),
       "head X@2 )@3 | atom r(,X,)@6 name r@6 args @8 X@9"},
      // The byte after a quoted constant is taken for its ",".
      {"h(X):-r('a' ,X).", make("h", {"X"}, {"r"}, {"a", "", "X"}, {0, 1, 1}, {0, 3}, {}),
       "head X@2 )@3 | atom r('a' ,X)@6 name r@6 args 'a'@8 @12 X@13"},
      {"h(X):-r(''),s('').", make("h", {"X"}, {"r", "s"}, {"", ""}, {0, 0}, {0, 1, 2}, {})},
      {"q(X,Y):-r(X,Y),Y='a'", make("q", {"X", "Y"}, {"r"}, {"X", "Y"}, {1, 1}, {0, 2}, {"Y='a'"})},
      {"h(X):-X>=5", make("h", {"X"}, {}, {}, {}, {0}, {"X>=5"})},
      {"h(X):-X=f(1),r(X).", make("h", {"X"}, {"r"}, {"X"}, {1}, {0, 1}, {"X=f(1)"}),
       "head X@2 )@3 | atom r(X)@13 name r@13 args X@15 | cond X=f(1)@6"},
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
      {"h(X,,Y)", make("h", {"X", ",Y"}, {}, {}, {}, {0}, {}), "head X@2 ,Y@4 )@6"},
      // The separators are not examined.
      {"h(X):-r(X);s(X).", make("h", {"X"}, {"r", "s"}, {"X", "X"}, {1, 1}, {0, 1, 2}, {})},
      {"h(X)<=r(X)>X<1", make("h", {"X"}, {"r"}, {"X"}, {1}, {0, 1}, {"X<1"})},
      {"h(X)ABr(X)Cs(X)D", make("h", {"X"}, {"r", "s"}, {"X", "X"}, {1, 1}, {0, 1, 2}, {})},
      // Lines cut off by their end. An atom that ends the line leaves its ")"
      // to be read again, as an item that is dropped.
      {"h(X):-r(X)", make("h", {"X"}, {"r"}, {"X"}, {1}, {0, 1}, {}),
       "head X@2 )@3 | atom r(X)@6 name r@6 args X@8 | dropped )@9"},
      {"h(X):-r(X).\r", make("h", {"X"}, {"r"}, {"X"}, {1}, {0, 1}, {}),
       "head X@2 )@3 | atom r(X)@6 name r@6 args X@8 | dropped \r@11"},
      {"h(X):-r(X). ", make("h", {"X"}, {"r"}, {"X"}, {1}, {0, 1}, {})},
      {"h(X):-r(X),s", make("h", {"X"}, {"r"}, {"X"}, {1}, {0, 1}, {}),
       "head X@2 )@3 | atom r(X)@6 name r@6 args X@8 | dropped s@11"},
      {"h(X):-r(X,", make("h", {"X"}, {"r"}, {"X"}, {1}, {0, 1}, {})},
      {"h(X):-r(X,Y", make("h", {"X"}, {"r"}, {"X", "Y"}, {1, 1}, {0, 2}, {}),
       "head X@2 )@3 | atom r(X,Y@6 name r@6 args X@8 Y@10"},
      {"h(X):-r(", make("h", {"X"}, {"r"}, {}, {}, {0, 0}, {})},
      {"h(X):-r('a", make("h", {"X"}, {"r"}, {"a"}, {0}, {0, 1}, {}),
       "head X@2 )@3 | atom r('a@6 name r@6 args 'a@8"},
      {"h(X):-r('a')", make("h", {"X"}, {"r"}, {"a"}, {0}, {0, 1}, {})},
      {"h(X):-r(12", make("h", {"X"}, {"r"}, {"12"}, {0}, {0, 1}, {})},
      {"h(X):-X>", make("h", {"X"}, {}, {}, {}, {0}, {"X>"}), "head X@2 )@3 | cond X>@6"},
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
    const std::optional<rule> got = parse(c.text);
    EXPECT_EQ(got, c.want);
    if (got && !c.spans.empty()) {
      EXPECT_EQ(spansof(*got, c.text), c.spans);
    }
  }
}

TEST(rule, conditionparts) {
  struct tc {
    std::string text;
    std::string variable;
    char op;
    std::string value;
    bool quoted;
  };
  const tc cases[] = {
      {"X>1", "X", '>', "1", false},
      {"X>=5", "X", '>', "=5", false},    // the operator is the second character alone
      {"Y='a'", "Y", '=', "'a'", false},  // quotes stay in the value; the fourth character is a
      {"Y=a'", "Y", '=', "a'", true},     // quoted means a quote as the fourth character
      {"Y=''", "Y", '=', "''", true},
      {" X<3", " ", 'X', "<3", false},  // a leading blank is the variable
      {"X<", "X", '<', "", false},
      {"=", "=", '\0', "", false},  // no operator: passes every row
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const condition got = makecondition(c.text);
    EXPECT_EQ(got.text, c.text);
    EXPECT_EQ(got.variable, c.variable);
    EXPECT_EQ(got.op, c.op);
    EXPECT_EQ(got.value, c.value);
    EXPECT_EQ(got.quoted, c.quoted);
  }
  // The parser splits the comparisons it finds the same way.
  const std::optional<rule> r = parse("q(X,Y):-r(X,Y),Y='a',X>=5");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->conds.size(), 2u);
  EXPECT_EQ(r->conds[0], makecondition("Y='a'"));
  EXPECT_EQ(r->conds[1], makecondition("X>=5"));
}

// Whether `text` has a "(" and a ")" somewhere after the first "(".
bool hashead(const std::string& text) {
  const size_t open = text.find('(');
  return open != std::string::npos && text.find(')', open) != std::string::npos;
}

// Each part's span holds the bytes it was read from, and the parts come in
// line order without overlapping (but for a ")" read twice).
void expectspansread(const rule& r, std::string_view s) {
  auto bytes = [&](span p) { return s.substr(p.begin, p.end - p.begin); };
  idx at = 0;  // where the last part ended
  auto follows = [&](span p) {
    EXPECT_LE(at, p.begin);
    EXPECT_LE(p.begin, p.end);
    EXPECT_LE(p.end, s.size());
    at = p.end;
  };
  ASSERT_EQ(r.headvarsat.size(), r.headvars.size());
  for (idx z = 0; z < r.headvars.size(); ++z) {
    follows(r.headvarsat[z]);
    EXPECT_EQ(bytes(r.headvarsat[z]), r.headvars[z]);
  }
  ASSERT_LT(r.headclose, s.size());
  EXPECT_EQ(s[r.headclose], ')');
  // Atoms and comparisons each in body order; a dropped item after both.
  at = r.headclose;
  for (const atom& a : r.atoms) {
    follows(a.nameat);
    EXPECT_EQ(bytes(a.nameat), a.name);
    for (const argument& g : a.args) {
      follows(g.at);
      const bool quoted = !bytes(g.at).empty() && bytes(g.at)[0] == '\'';
      EXPECT_EQ(bytes(g.at).substr(quoted ? 1 : 0, g.text.size()), g.text);
    }
    EXPECT_EQ(a.at.begin, a.nameat.begin);
    follows({a.at.end, a.at.end});
  }
  const idx afteratoms = at;
  at = r.headclose;
  for (const condition& c : r.conds) {
    follows(c.at);
    EXPECT_EQ(bytes(c.at), c.text);
  }
  if (r.dropped.end > r.dropped.begin) {
    at = std::max(at, afteratoms);
    // The ")" of an atom that ends the line, read again.
    if (bytes(r.dropped) == ")" && r.dropped.end == at) at = r.dropped.begin;
    follows(r.dropped);
    EXPECT_EQ(r.dropped.end, s.size());
  }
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
    // Every atom's first argument number counts the arguments before it.
    size_t args = 0;
    for (const atom& a : r->atoms) {
      EXPECT_EQ(a.first, args);
      args += a.args.size();
    }
    EXPECT_EQ(r->argcount(), args);
    expectspansread(*r, s);
  }
  EXPECT_GT(parsed, 200);  // the mutations keep most lines rules
}

}  // namespace
}  // namespace test
}  // namespace relrules
