// The message functions against the message table: each fills its own entry,
// each argument in its own place, and copies the values as they are.
#include "messages.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

namespace relrules {
namespace {

// The table text of `name` with each {WORD} replaced by values[WORD].
std::string expected(std::string_view name, const std::map<std::string, std::string>& values) {
  // The scan stops at the first entry with this name, so a second entry of the same name would go
  // unseen here; the status test checks that names are unique.
  for (const message& m : messages) {
    if (m.name != name) continue;
    std::string text(m.text);
    // The map yields its words in byte order, and the replacements run one after another over the
    // same text. A value that itself held a later {WORD} would be filled in turn, so the cases use
    // values without braces.
    for (const auto& [word, value] : values) {
      const std::string placeholder = "{" + word + "}";
      // One occurrence is replaced per word. A placeholder missing from the table text is
      // reported, and the guard below keeps replace from throwing out_of_range on npos.
      const size_t at = text.find(placeholder);
      EXPECT_NE(at, std::string::npos) << name << " has no " << placeholder;
      if (at != std::string::npos) text.replace(at, placeholder.size(), value);
    }
    // An open brace left over means that the table text has a placeholder the case gave no value
    // for.
    EXPECT_EQ(text.find('{'), std::string::npos) << name << ": a placeholder left: " << text;
    return text;
  }
  // ADD_FAILURE records the failure without leaving the function, so a value still has to be
  // returned.
  ADD_FAILURE() << "no message named " << name;
  return "";
}

// Building the array calls the functions; the loop then compares their text with the one
// expected() fills from the table. With errrunonly, swapped arguments would put --b where {OPTION}
// stands and --a where {MODE} stands.
TEST(messages, eachfunctionfillsitsownentry) {
  struct made {
    std::string_view name;
    std::string text;
    std::map<std::string, std::string> values;
  };
  // Distinct values, so that an argument in the wrong place shows.
  const made all[] = {
      {"usageline", std::string(usageline), {}},
      {"usagecheck", std::string(usagecheck), {}},
      {"usageexplain", std::string(usageexplain), {}},
      {"usagereport", std::string(usagereport), {}},
      {"errunknownoption", errunknownoption("-q"), {{"OPTION", "-q"}}},
      {"erroptionvalue", erroptionvalue("--help"), {{"OPTION", "--help"}}},
      {"errneedsvalue", errneedsvalue("--threads"), {{"OPTION", "--threads"}}},
      {"errthreads", errthreads("x2"), {{"VALUE", "x2"}}},
      {"errmemory", errmemory("12Q"), {{"VALUE", "12Q"}}},
      {"errtemplimitsize", errtemplimitsize("9Q"), {{"VALUE", "9Q"}}},
      {"errrunonly", errrunonly("--a", "--b"), {{"OPTION", "--a"}, {"MODE", "--b"}}},
      {"sqlusageline", std::string(sqlusageline), {}},
      {"errsqldialect", errsqldialect("my", "a, b"), {{"DIALECT", "my"}, {"KNOWN", "a, b"}}},
      {"errsqlwidth",
       errsqlwidth("w", 7, 8, 9),
       {{"NAME", "w"}, {"N", "7"}, {"V", "8"}, {"C", "9"}}},
      {"errsqlnul", errsqlnul("z"), {{"NAME", "z"}}},
      {"errsqlutf8", errsqlutf8("u", "pg"), {{"NAME", "u"}, {"DIALECT", "pg"}}},
      {"errsqlcolumns",
       errsqlcolumns("v", "pg", 1601, 1600),
       {{"NAME", "v"}, {"DIALECT", "pg"}, {"N", "1601"}, {"MAX", "1600"}}},
      {"errreaddb", errreaddb("in.db", "why"), {{"PATH", "in.db"}, {"REASON", "why"}}},
      {"errtempfile", errtempfile("/t", "why"), {{"DIR", "/t"}, {"REASON", "why"}}},
      {"errtemplimit", errtemplimit("/u", "1M"), {{"DIR", "/u"}, {"SIZE", "1M"}}},
      {"erropenout", erropenout("o.txt", "why"), {{"PATH", "o.txt"}, {"REASON", "why"}}},
      {"errwriteout", errwriteout("o.txt", "why"), {{"PATH", "o.txt"}, {"REASON", "why"}}},
      {"errwriteconsole", errwriteconsole("why"), {{"REASON", "why"}}},
      {"errsamefile", errsamefile("in.db", "o.txt"), {{"DATABASE", "in.db"}, {"OUTPUT", "o.txt"}}},
      {"errwriteprofile", errwriteprofile("p.jl", "why"), {{"PATH", "p.jl"}, {"REASON", "why"}}},
      {"errreadprofile", errreadprofile("p.jl", "why"), {{"PATH", "p.jl"}, {"REASON", "why"}}},
      {"errbadprofile",
       errbadprofile("p.jl", 5, "why"),
       {{"PATH", "p.jl"}, {"N", "5"}, {"REASON", "why"}}},
      {"errwritereport", errwritereport("r.html", "why"), {{"PATH", "r.html"}, {"REASON", "why"}}},
      {"erroutofmemory", erroutofmemory(), {}},
      {"errinternal", errinternal("what"), {{"TEXT", "what"}}},
      {"warncutschema", warncutschema("r"), {{"NAME", "r"}}},
      {"warnbadhead", warnbadhead(12), {{"N", "12"}}},
      {"warnnorelation", warnnorelation(3, "s"), {{"N", "3"}, {"NAME", "s"}}},
      {"warnmergewidth",
       warnmergewidth(4, "t", 6, 5),
       {{"N", "4"}, {"NAME", "t"}, {"H", "6"}, {"C", "5"}}},
  };
  // The views point at the literals above and at the names in the table, and both outlive the two
  // sets.
  std::set<std::string_view> tested, listed;
  for (const made& m : all) {
    EXPECT_EQ(m.text, expected(m.name, m.values));
    tested.insert(m.name);
  }
  // The sets are compared in both directions: a table entry without a case fails, so adding a
  // message means adding a case above.
  for (const message& m : messages) listed.insert(m.name);
  EXPECT_EQ(tested, listed) << "a message of the table has no case here";
}

// A value may look like a placeholder. If filling in PATH were followed by a new search of the
// whole text, the {REASON} that came in as the path would be replaced by the second argument.
TEST(messages, valuesarecopiedliterally) {
  EXPECT_EQ(errreaddb("{REASON}", "50% {N}"),
            "relrules: cannot read database file '{REASON}': 50% {N}");
  // Here the value equals the very placeholder it replaces, so a fill that searched again from the
  // start would find it again without end.
  EXPECT_EQ(errinternal("{TEXT}"), "relrules: {TEXT}");
  // Zero and the empty name are printed as they are, as 0 and as two quotes with nothing between.
  EXPECT_EQ(warnnorelation(0, ""),
            "relrules: warning: rule 0: no relation named ''; it contributes no rows");
}

// Whatever bytes a path or a name holds, a message is one line that sends
// no control byte to the terminal: names from the database as warnings
// write them, paths and arguments with their control bytes escaped and
// their other bytes (UTF-8, backslashes) kept.
TEST(messages, namesandpathsareescaped) {
  struct tc {
    std::string got, want;
  };
  // The wanted texts hold the escapes as visible characters: "\\x1b" is a backslash, x, 1 and b.
  // Relation names double a backslash and escape the byte ff, so x\y becomes x\\y, while the path
  // of errwriteout keeps its single backslash and the two bytes of its accented letter.
  const tc cases[] = {
      {errsqlnul("r\x1b[31m\xff"),
       "relrules: cannot translate relation 'r\\x1b[31m\\xff': a name or value holds a NUL byte"},
      {errsqlwidth("a\nb", 1, 2, 3),
       "relrules: cannot translate relation 'a\\nb': row 1 holds 2 values but the relation has "
       "3 columns"},
      {errsqlutf8("x\\y", "sqlite"),
       "relrules: cannot translate relation 'x\\\\y' for sqlite: a name or value is not valid "
       "UTF-8"},
      {errreaddb("dir\nname\t\x7f", "why"),
       "relrules: cannot read database file 'dir\\nname\\t\\x7f': why"},
      {errwriteout("caf\xc3\xa9\\o\r", "why"),
       "relrules: cannot write output file 'caf\xc3\xa9\\o\\r': why"},
      {errtempfile("/t\x1b", "why"), "relrules: cannot write temporary file in '/t\\x1b': why"},
      {errunknownoption("--a\nb"), "relrules: unknown option '--a\\nb' (see relrules --help)"},
  };
  for (const tc& c : cases) EXPECT_EQ(c.got, c.want);
}

// Warnings, and only they, leave the exit status alone; every message is one
// line of the program's own.
TEST(messages, statusmatcheskind) {
  std::set<std::string_view> names;
  for (const message& m : messages) {
    // The text's prefix decides what counts as a warning; the status and the name must then agree
    // with it, so a warning that carries a status fails, and so does an error that lacks one.
    const bool warning = m.text.starts_with("relrules: warning: ");
    EXPECT_EQ(m.status.has_value(), !warning) << m.name;
    EXPECT_EQ(m.name.starts_with("warn"), warning) << m.name;
    EXPECT_TRUE(m.text.starts_with("relrules: ") || m.text.starts_with("usage: relrules "))
        << m.name;
    // This looks at the table text with its placeholders unfilled; line breaks that come in
    // through values are covered by the escaping test.
    EXPECT_EQ(m.text.find('\n'), std::string_view::npos) << m.name;
    // insert reports false in second for a name already present. Duplicates need this check
    // because expected() stops at the first match and the sets of names above merge equal names.
    EXPECT_TRUE(names.insert(m.name).second) << "two messages named " << m.name;
  }
}

}  // namespace
}  // namespace relrules
