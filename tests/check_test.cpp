// relrules --check: one table of databases and the exact lines each makes on
// standard error; the shapes the check works out against those a real
// evaluation produces; and the command line around it.
#include "check.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "catalogue.h"
#include "datacheck.h"
#include "eval.h"
#include "messages.h"
#include "rule.h"
#include "rulecheck.h"
#include "run.h"
#include "testutil.h"
#include "visible.h"

namespace relrules::test {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// One row of the table below. The order and number of the lines count, and they stand without
// their hints, because the test strips those before it compares. An empty list means that the
// check prints nothing and exits with exitok. The name only labels failures.
struct checkcase {
  std::string name;
  std::string database;
  std::vector<std::string> lines;  // standard error, "DB" standing for the path
};

// A line of standard error without its hint, which must be one of the
// hints of the table, whole; empty when it has none.
std::string withouthint(const std::string& line) {
  // The first table entry whose hint ends the line decides, so a line is cut once and the order of
  // the table matters only if one hint, with its "; ", could end another.
  for (const findingtext& t : findingtexts) {
    const std::string tail = "; " + std::string(t.hint);
    // The comparison of sizes is strict, so a line that is nothing but "; " and a hint is not
    // accepted. What is returned here therefore has at least one character, and the empty string
    // below can only mean that no hint was found.
    if (line.size() > tail.size() && line.ends_with(tail))
      return line.substr(0, line.size() - tail.size());
  }
  return "";
}

// Cuts the text at line feeds without keeping them. A line end at the very end starts no further
// line: "a\nb" and "a\nb\n" both give two lines, "a\n\nb" gives three with an empty one in the
// middle, and an empty text gives none.
std::vector<std::string> splitlines(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    const size_t nl = text.find('\n', at);
    // Without a further line end nl is npos, and substr limits the huge count to what is left. In
    // "ab\ncd" the first turn takes 2 bytes from 0, and the second starts at 3 and takes "cd".
    lines.push_back(text.substr(at, nl - at));
    at = nl == std::string::npos ? text.size() : nl + 1;
  }
  return lines;
}

const std::string people = "\nperson(Name,Age)\nann,34\nbob,27\n\nlives(Name,City)\nann,Rome\n";
const std::string emp = "\nemp(Name,Dept)\nann,eng\nbob,ops\n";
constexpr size_t npos = std::string::npos;

// Runs the real binary on each database and compares the whole of standard error, so a finding too
// many, one missing or one out of order fails the case just as a wrong text does.
TEST(check, findings) {
  // Positions are line and column from 1, and columns count bytes, not letters. In the case with
  // the two-byte letter, the comparison is the 21st character of its line but stands at column 23,
  // since the letter occurs twice before it. Adding a rule or a row above a finding shifts its
  // expected line number. Values compare as bytes too: '99' passes A>100 because '9' is greater
  // than '1'.
  const std::vector<checkcase> cases = {
      {"clean rules and data", "a(N,A):-person(N,A),A>30\nl(N):-lives(N,'Rome').\n" + people, {}},
      {"numbers of one width, blanks inside values",
       "g(N,A):-items(N,A),A>0100\n\nitems(Name,A)\n'New York',0099\n'Old Town',1200\n",
       {}},
      {"parenthesis not closed",
       "g(N):-person(N,A.\n" + people,
       {"DB:1:13: warning: rule 'g': parentheses do not pair up (2 '(' and 1 ')')"}},
      {"item without parentheses",
       "g(N):-person(N,A),lives.\n" + people,
       {"DB:1:19: warning: rule 'g': body item 'lives.' is neither an atom nor a comparison"}},
      {"two characters after the last atom",
       "g(N,A):-person(N,A). \n" + people,
       {"DB:1:21: warning: rule 'g': text ' ' after the last item is ignored"}},
      {"blank around the separator",
       "g(N,A) :-person(N,A).\n" + people,
       {"DB:1:1: warning: rule 'g': derives 0 columns (no column) but the head shows 2 variables",
        "DB:1:7: warning: rule 'g': blank where a separator belongs",
        "DB:1:9: warning: rule 'g': atom '-person' names no relation of the file and no earlier "
        "rule's head"}},
      {"blank after a comma",
       "g(N,A):-person(N, A).\n" + people,
       {"DB:1:1: warning: rule 'g': derives 1 column (Name) but the head shows 2 variables",
        "DB:1:5: warning: rule 'g': head variable 'A' appears in no atom and no comparison",
        "DB:1:18: warning: rule 'g': ' A' begins or ends with a blank, which is part of it"}},
      {"blank around an operator",
       "g(N,A):-person(N,A),A> 30\n" + people,
       {"DB:1:23: warning: rule 'g': comparison 'A> 30' has a blank next to its operator"}},
      {"long variable in a comparison",
       "g(N,Age):-person(N,Age),Age>30\n" + people,
       {"DB:1:1: warning: rule 'g': derives 3 columns (A,Name,Age) but the head shows 2 variables",
        "DB:1:25: warning: rule 'g': comparison 'Age>30' reads as variable 'A' with operator 'g', "
        "which passes every row",
        "DB:1:25: warning: rule 'g': comparison 'Age>30' names no variable of an atom, so it "
        "filters no row and adds a column 'A' holding its value"}},
      {"two-character operator",
       "g(N,A):-person(N,A),A>=30\n" + people,
       {"DB:1:21: warning: rule 'g': comparison 'A>=30' reads as operator '>' with the value "
        "'=30'"}},
      {"not-equal reads as another variable and operator",
       "g(N,A):-person(N,A),A!=30\n" + people,
       {"DB:1:21: warning: rule 'g': comparison 'A!=30' reads as variable 'A' with operator '!', "
        "which passes every row",
        "DB:1:21: warning: rule 'g': comparison 'A!=30' reads as operator '!' with the value "
        "'=30'"}},
      {"quoted comparison value",
       "g(N,C):-lives(N,C),C='Rome'\n" + people,
       {"DB:1:20: warning: rule 'g': comparison 'C='Rome'' compares with the quotes included, so "
        "= never matches"}},
      {"quoted comparison value, greater than",
       "g(N,A):-person(N,A),A>'0030'\n" + people,
       {"DB:1:21: warning: rule 'g': comparison 'A>'0030'' compares with the quotes included, so "
        "every row passes"}},
      {"quoted comparison value, less than",
       "g(N,A):-person(N,A),A<'0030'\n" + people,
       {"DB:1:21: warning: rule 'g': comparison 'A<'0030'' compares with the quotes included, so "
        "no row passes"}},
      {"letter of two bytes as a comparison's variable",
       "g(N,\xC3\x89):-person(N,\xC3\x89),\xC3\x89>0010\n" + people,
       {"DB:1:1: warning: rule 'g': derives 3 columns (\\xc3,Name,Age) but the head shows 2 "
        "variables",
        "DB:1:23: warning: rule 'g': comparison '\xC3\x89>0010' starts with '\xC3\x89', one letter "
        "of 2 bytes, so it reads as variable '\\xc3' with operator '\\x89', which passes every row",
        "DB:1:23: warning: rule 'g': comparison '\xC3\x89>0010' names no variable of an atom, so "
        "it "
        "filters no row and adds a column '\\xc3' holding its value"}},
      {"double-quoted comparison value",
       "x(N,D):-emp(N,D),D=\"eng\"\ny(N,D):-emp(N,D),D>\"eng\"\n" + emp,
       {"DB:1:18: warning: rule 'x': comparison 'D=\"eng\"' compares with the double quotes "
        "included, so only a value stored with them matches",
        "DB:2:18: warning: rule 'y': comparison 'D>\"eng\"' compares with the double quotes "
        "included, so every value that starts with a letter or digit passes"}},
      {"constants read as variables",
       "x(N):-emp(N,\"eng\").\ncold(C):-temps(C,-5).\nwarm(C):-temps(C,+20).\n" + emp +
           "\ntemps(City,T)\noslo,-5\nrome,+20\n",
       {"DB:1:13: warning: rule 'x': argument '\"eng\"' of atom 'emp' is a variable, not a "
        "constant, so it selects no rows by its value",
        "DB:2:18: warning: rule 'cold': argument '-5' of atom 'temps' is a variable, not a "
        "constant, so it selects no rows by its value",
        "DB:3:18: warning: rule 'warm': argument '+20' of atom 'temps' is a variable, not a "
        "constant, so it selects no rows by its value"}},
      {"numbers of different widths compared as bytes",
       "big(N,A):-items(N,A),A>100\nsmall(N,A):-items(N,A),A<0150\nsome(N,A):-items(N,A),A>5\n"
       "\nitems(Name,A)\nx,99\ny,1200\nz,0999\n",
       {"DB:1:22: warning: rule 'big': comparison 'A>100' compares numbers of different widths as "
        "bytes: in column 'A' of 'items', '99' > '100' as bytes, so it passes",
        "DB:2:24: warning: rule 'small': comparison 'A<0150' compares numbers of different widths "
        "as bytes: in column 'A' of 'items', '99' > '0150' as bytes, so it fails",
        "DB:3:23: warning: rule 'some': comparison 'A>5' compares numbers of different widths as "
        "bytes: in column 'A' of 'items', '0999' < '5' as bytes, so it fails"}},
      {"a relation name twice",
       "x(N,D):-emp(N,D),D=eng\ny(N):-emp(N,D).\n" + emp + "\nemp(Name,Dept)\ncid,eng\n",
       {"DB:1:9: warning: rule 'x': atom 'emp' reads 2 relations of that name (line 4, line 8): "
        "its constants and comparisons select from the one of line 8 only, its head projection "
        "takes the one of line 4 and the others on no column",
        "DB:2:7: warning: rule 'y': atom 'emp' reads 2 relations of that name (line 4, line 8): "
        "its head projection takes the one of line 4 and the others on no column"}},
      {"full stop after a closing comparison",
       "g(N,A):-person(N,A),A>30.\n" + people,
       {"DB:1:21: warning: rule 'g': comparison 'A>30.' runs to the line end, so its value is "
        "'30.'"}},
      {"unknown relation",
       "g(N):-persons(N,A).\n" + people,
       {"DB:1:1: warning: rule 'g': derives 0 columns (no column) but the head shows 1 variable",
        "DB:1:7: warning: rule 'g': atom 'persons' names no relation of the file and no earlier "
        "rule's head"}},
      {"relation derived by a later rule",
       "g(N):-h(N).\nh(N):-person(N,A).\n" + people,
       {"DB:1:1: warning: rule 'g': derives 0 columns (no column) but the head shows 1 variable",
        "DB:1:7: warning: rule 'g': atom 'h' names no relation of the file and no earlier rule's "
        "head"}},
      {"wrong number of arguments",
       "g(N):-person(N).\n" + people,
       {"DB:1:7: warning: rule 'g': atom 'person' has 1 argument but relation 'person' has 2 "
        "columns"}},
      {"head variable named nowhere",
       "g(N,X):-person(N,A).\n" + people,
       {"DB:1:1: warning: rule 'g': derives 1 column (Name) but the head shows 2 variables",
        "DB:1:5: warning: rule 'g': head variable 'X' appears in no atom and no comparison"}},
      {"constant keeps every variable column",
       "g(N):-stay(N,A,'Rome').\n\nstay(Name,Age,City)\nann,34,Rome\n",
       {"DB:1:1: warning: rule 'g': derives 2 columns (Name,Age) but the head shows 1 "
        "variable"}},
      {"join through a variable left out of the head",
       "gp(X,Z):-parent(X,Y),parent(Y,Z).\n\nparent(Parent,Child)\nann,bob\nbob,cid\n",
       {"DB:1:22: warning: rule 'gp': variable 'Y' of atoms 'parent' and 'parent' is not in the "
        "head, so it links nothing",
        "DB:1:22: warning: rule 'gp': variable 'Y' stands for column 'Child' of 'parent' and "
        "column 'Parent' of 'parent', which the join does not match",
        "DB:1:22: warning: rule 'gp': atom 'parent' shares no column of the same name and kind "
        "with the operands before it (Parent against Child), so the join pairs every row with "
        "every row"}},
      {"same name, other kind",
       "g(N,A,C):-person(N,A),lives(N,C).\n\nperson(Name,Age)\n'ann',34\n\nlives(Name,City)\n"
       "ann,Rome\n",
       {"DB:1:1: warning: rule 'g': derives 4 columns ('Name',Age,Name,City) but the head shows 3 "
        "variables",
        "DB:1:23: warning: rule 'g': variable 'N' stands for column 'Name' of 'person' and of "
        "'lives', quoted in one relation, bare in the other, so the join does not match them",
        "DB:1:23: warning: rule 'g': atom 'lives' shares no column of the same name and kind with "
        "the operands before it ('Name',Age against Name,City), so the join pairs every row with "
        "every row"}},
      {"product of two different relations is a note",
       "pairs(S,C):-sizes(S),colors(C).\n\nsizes(Size)\ns\nm\n\ncolors(Color)\nred\n",
       {"DB:1:22: note: rule 'pairs': atom 'colors' has no column name in common with the "
        "operands before it (Size against Color), so the join pairs every row with every row"}},
      {"product of two relations that share a column name of another kind",
       "p(S,N,C):-sizes(S,N),colors(C,N).\n\nsizes(Size,N)\n'small',1\n\ncolors(Color,N)\nred,'1'"
       "\n",
       {"DB:1:1: warning: rule 'p': derives 4 columns ('Size',N,'N',Color) but the head shows 3 "
        "variables",
        "DB:1:22: warning: rule 'p': variable 'N' stands for column 'N' of 'sizes' and of "
        "'colors', quoted in one relation, bare in the other, so the join does not match them",
        "DB:1:22: warning: rule 'p': atom 'colors' shares no column of the same name and kind "
        "with the operands before it ('Size',N against 'N',Color), so the join pairs every row "
        "with every row"}},
      {"product through a shared variable left out of the head",
       "p(S,C):-sizes(S,N),colors(C,N).\n\nsizes(Size,N)\nsmall,1\n\ncolors(Color,N)\nred,1\n",
       {"DB:1:20: warning: rule 'p': variable 'N' of atoms 'sizes' and 'colors' is not in the "
        "head, so it links nothing",
        "DB:1:20: warning: rule 'p': atom 'colors' shares no column of the same name and kind "
        "with the operands before it (Size against Color), so the join pairs every row with every "
        "row"}},
      {"derived relation without columns",
       "b():-emp(N,D).\n" + emp,
       {"DB:1:1: warning: rule 'b': derives a relation without columns, written as 'b(' that "
        "cannot be read back"}},
      {"merge into a relation of another width",
       "person(N):-lives(N,C).\n" + people,
       {"DB:1:1: warning: rule 'person': derives 1 column but the held relation 'person' has 2, "
        "so its rows are not added"}},
      {"comma inside quotes and empty fields",
       "\nperson(Name,Age)\n'Smith, John',34\nann,34\n,,\nbob,,27\n",
       {"DB:3: warning: relation 'person': a row of 3 values for 2 columns (rows like this: 2)",
        "DB:3:8: warning: relation 'person': value ' John' starts with a blank, which is part of "
        "it (values like this: 1)"}},
      {"no empty line before the next relation",
       "\nperson(Name,Age)\nann,34\nlives(Name,City)\nann,Rome\n",
       {"DB:4: warning: relation 'person': a row that looks like a schema line (rows like this: "
        "1)"}},
      {"relation without rows before another relation",
       "\nemp(Name,Dept)\n\nlives(Name,City)\nann,Rome\n",
       {"DB:2: warning: relation 'emp' has no rows: the empty line after its schema line is read "
        "as a row, and 'lives' below is read as rows of 'emp'"}},
      {"relation without rows at the end",
       "\nemp(Name,Dept)\n\n\nlives(Name,City)\nann,Rome\n",
       {"DB:2: warning: relation 'emp' has no rows: the empty line after its schema line is read "
        "as a row, and 'emp' holds one row without values"}},
      {"trailing comma in a schema line",
       "\nemp(Name,Dept,)\n'ann','eng'\n",
       {"DB:2:14: warning: relation 'emp': the schema line ends in ',)', so the ')' ends no column "
        "list and its line end is read as a first row without values: the columns get no kinds"}},
      {"line of blanks after the rows",
       "\nemp(Name,Dept)\nann,eng\n  \nlives(Name,City)\nann,Rome\n",
       {"DB:4: warning: relation 'emp': a line of blanks is read as a row of one value (rows like "
        "this: 1)"}},
      {"blanks next to delimiters",
       "\ndept(Name,Floor)\n'sales', 1\n'ops', 2\nlab ,3\n",
       {"DB:3:9: warning: relation 'dept': value ' 1' starts with a blank, which is part of it "
        "(values like this: 3)"}},
      {"blank at the end of a value",
       "\ndept(Name,Floor)\nsales,1 \n",
       {"DB:3:8: warning: relation 'dept': value '1 ' ends with a blank, which is part of it "
        "(values like this: 1)"}},
      {"double-quoted data",
       "\nemp(Name,Dept)\n\"ann\",\"eng\"\n\"bob\",\"ops\"\n",
       {"DB:3:1: warning: relation 'emp': value '\"ann\"' holds double quotes, which are data "
        "(values like this: 4)"}},
      {"carriage returns in a relation",
       "\nperson(Name,Age)\nann,34\r\nbob,27\r\n",
       {"DB:3: warning: relation 'person': a line ends in a carriage return (lines like this: 2)"}},
      {"carriage returns everywhere make everything rules",
       "\r\nperson(Name)\r\n",
       {"DB:1: warning: line of the rules block holds only blanks and is read as a rule",
        "DB:1: warning: rules block: a line ends in a carriage return (lines like this: 2)",
        "DB:2:1: warning: rule 'person': derives 0 columns (no column) but the head shows 1 "
        "variable",
        "DB:2:8: warning: rule 'person': head variable 'Name' appears in no atom and no "
        "comparison"}},
      {"byte-order mark",
       "\xEF\xBB\xBFg(N):-person(N,A).\n" + people,
       {"DB:1:1: warning: the file starts with a UTF-8 byte-order mark, read as part of its "
        "first line"}},
      {"NUL bytes",
       "\nperson(Name,Age)\nann,34\nb\0b,27\n"s,
       {"DB:4: warning: relation 'person': a line holds NUL bytes (lines like this: 1)"}},
  };
  // The cases share one directory and one path, so they run one after the other and each relies on
  // its own database replacing the one before it.
  tempdir dir;
  const std::string db = dir.file("db");
  for (const checkcase& c : cases) {
    // The expectations below let the loop go on after a failure, so the trace is what tells which
    // case a failure belongs to.
    SCOPED_TRACE(c.name);
    writeall(db, c.database);
    const runresult r = runbinary({"--check", db});
    // The expected status comes from the expected lines, not from what the binary printed: one
    // line that is not a note is enough for exitfound. The case with a single note and the cases
    // with no lines expect exitok.
    bool warned = false;
    for (const std::string& line : c.lines) warned = warned || line.find(": note: ") == npos;
    EXPECT_EQ(r.status, warned ? exitfound : exitok);
    // Findings belong on standard error alone.
    EXPECT_EQ(r.out, "");
    std::vector<std::string> got;
    for (const std::string& line : splitlines(r.err)) {
      const std::string what = withouthint(line);
      // An expectation rather than an assertion, so the remaining lines are still looked at. A
      // line without a known hint goes into got as an empty string and then fails the comparison
      // of the lists as well.
      EXPECT_NE(what, "") << "no hint of the table ends: " << line;
      // Only a path at the start of the line is replaced, as the temporary directory differs from
      // run to run. What follows it, such as ":1:13: warning: ...", is kept byte for byte.
      got.push_back(what.starts_with(db) ? "DB" + what.substr(db.size()) : what);
    }
    EXPECT_EQ(got, c.lines);
  }
}

}  // namespace
}  // namespace relrules::test

namespace relrules::test {
namespace {

// The columns of relation `i` of a real catalogue, as the check writes them.
shape shapeof(const table& t) {
  // The header alone. Kinds past the header are not part of this shape, so after evaluation they
  // are compared only through the columns that later rules derive from them.
  return t.header();
}

// The layout and shapes that --check works out must be those of a real run:
// the reader's relations, then the relations after evaluating every rule.
void expectsameshapes(const std::string& database) {
  // Takes the same text down two paths: checkdata and checkrules on one side, readtables and
  // evaluate on the other. They are compared once before any rule has run and once after all of
  // them, so a failure tells whether reading or deriving went apart. The function returns void
  // because the ASSERT macros leave it with a plain return; the caller then goes on.
  const filelayout layout = checkdata(database);
  // Not const, since the evaluation below changes these tables in place. The layout stays as it
  // was read, which checkrules needs.
  readresult read = readtables(std::make_shared<const std::string>(database), options{});
  // The reader's list is one entry longer than the check's, and its last entry is not compared or
  // evaluated. With two rules it holds three entries and both loops over rules stop after index 1.
  // The assertion also keeps read.rules[j] within its bounds.
  ASSERT_EQ(layout.rules.size() + 1, read.rules.size());
  for (idx j = 0; j < layout.rules.size(); ++j) EXPECT_EQ(layout.rules[j].text, read.rules[j]);
  // Has to stop the function on a mismatch, because the loop below uses one index for both lists.
  ASSERT_EQ(layout.relations.size(), read.tables.size());
  for (idx i = 0; i < layout.relations.size(); ++i) {
    EXPECT_EQ(layout.relations[i].name, read.tables[i].name());
    EXPECT_EQ(layout.relations[i].cols, read.tables[i].header());
    // Compared before evaluation because the joins depend on these kinds too: a difference here
    // would show up later as a wrong derived shape that is harder to trace back.
    EXPECT_EQ(layout.relations[i].extrakinds, read.tables[i].extrakinds());
  }

  // Without a descriptor both writers keep their text in memory, so the messages of the evaluation
  // do not mix with the test's output. Nothing reads them.
  writer console, errors;
  // Rules run in the order of the file, and each one sees the tables that the earlier ones left. A
  // line that does not parse is skipped but still counts, so j + 1 stays the number of the rule in
  // the file: if the second of three fails to parse, the third is still rule 3.
  for (idx j = 0; j + 1 < read.rules.size(); ++j)
    if (const std::optional<rule> r = parse(read.rules[j]))
      evaluate(*r, j + 1, read.tables, evalio{console, errors});
  // Gets only what the check worked out for itself. Passing anything taken from read would let the
  // evaluated tables vouch for themselves.
  const rulecheck checked = checkrules(layout.rules, layout.relations);
  // The number of relations must agree before they are compared by index. Since names are compared
  // position by position, the check must also list derived relations in the same order as the run.
  ASSERT_EQ(checked.relations.size(), read.tables.size());
  for (idx i = 0; i < read.tables.size(); ++i) {
    SCOPED_TRACE("relation " + std::to_string(i));
    EXPECT_EQ(checked.relations[i].first, read.tables[i].name());
    EXPECT_EQ(checked.relations[i].second, shapeof(read.tables[i]));
  }
}

TEST(check, shapesarethoseoftherunforeverycase) {
  // The two directories are laid out differently: a case is a directory with its database in a
  // file named input, while an example is the database file itself.
  std::vector<fs::path> inputs;
  for (const auto& e : fs::directory_iterator(RELRULES_CASES)) inputs.push_back(e.path() / "input");
  for (const auto& e : fs::directory_iterator(RELRULES_EXAMPLES)) inputs.push_back(e.path());
  // Without this a wrong or nearly empty directory would leave the loop with little or nothing to
  // do, and the test would pass. At least 21 databases are required.
  ASSERT_GT(inputs.size(), 20u);
  for (const fs::path& p : inputs) {
    SCOPED_TRACE(p.string());
    expectsameshapes(readall(p.string()));
  }
}

// First rows wider than their headers: the kinds past a header reach the
// check's plans as they reach the run's, and so do the joins they make.
TEST(check, shapesarethoseoftherunpasttheheader) {
  // The header of r names one column but its first row holds three values, so two kinds lie past
  // it: a quoted one for '2' and a bare one for 3. The second row is shorter than the first, and v
  // has a column with an empty name. The last rule joins t and w, which are themselves derived, so
  // the kinds have to survive one rule to reach the next.
  expectsameshapes(
      "s(X,Y,Z):-r(X,Y),q(X,Z).\nt(X,Y):-r(X,Y).\nw(X,Y):-r(X,Y),v(X,Y,Z).\n"
      "u(A,B,C):-w(A,B),t(A,C).\n\n"
      "r(a)\n'1','2',3\n'3'\n\nq(a,b)\n'1',3\n\nv(a,,c)\n'1','2',x\n'1','5',y\n\n");
}

// Generated rules over relations whose columns share names and kinds in
// several ways, so that joins link, multiply out and merge.
TEST(check, shapesarethoseoftherunforgeneratedrules) {
  // Column B is quoted in r and s but bare in t, while A is bare in both r and t. So r and s can
  // link on B, and r and t on A but not on B. The name r occurs twice, which brings in atoms that
  // read two relations. The leading line end closes the generated rules.
  const std::string data =
      "\nr(A,B)\n1,'x'\n2,'y'\n\ns(B,C)\n'x',5\n\nt(A,B,C)\n1,x,5\n\nr(A,B)\n3,'z'\n";
  // Two of these names are already relations in the data, so some rules merge into a held relation
  // and others make a new one.
  const std::vector<std::string> heads = {"g", "r", "h", "s"};
  // No head is ever u, so that atom is unknown wherever it occurs. The atoms g and h exist only
  // once an earlier rule of the same set has derived them.
  const std::vector<std::string> atoms = {"r", "s", "t", "g", "h", "u"};
  const std::vector<std::string> args = {"X", "Y", "Z", "'x'", "5", "A"};
  // Includes forms that go wrong in rules written by hand: a quoted value, a variable that no atom
  // can have (Q), a name of two letters and an item without an operator.
  const std::vector<std::string> conds = {"X>1", "Y=x", "Z<'5'", "Q=2", "Xx>1", "Y"};
  // The seed is fixed and the standard defines the output of mt19937, so each run tests the same
  // rules. The picks use a remainder, because the standard distributions may give different values
  // in different libraries. Adding or moving a draw changes the rules that follow it.
  std::mt19937 gen(7);
  // The list must not be empty, as its size is the divisor.
  auto pick = [&](const std::vector<std::string>& v) { return v[gen() % v.size()]; };
  for (int n = 0; n < 300; ++n) {
    std::string rules;
    for (int k = 0; k < 3; ++k) {
      std::string line = pick(heads) + "(";
      // From 0 to 3 variables, so heads without columns such as "g()" occur as well.
      const int nh = static_cast<int>(gen() % 4);
      for (int v = 0; v < nh; ++v) {
        if (v) line += ",";
        line += pick(args);
      }
      line += "):-";
      // From 1 to 3 items, so the body is never empty. A line may come out as
      // "g(X,Y):-r(X,Y),X>1.", or as one with comparisons and no atom at all.
      const int items = 1 + static_cast<int>(gen() % 3);
      for (int i = 0; i < items; ++i) {
        if (i) line += ",";
        // About one item in four is a comparison; the others are atoms.
        if (gen() % 4 == 0) {
          line += pick(conds);
        } else {
          line += pick(atoms) + "(";
          // Chosen without regard to the relation's width, so atoms with too few or too many
          // arguments are part of the test.
          const int na = static_cast<int>(gen() % 4);
          for (int a = 0; a < na; ++a) {
            if (a) line += ",";
            line += pick(args);
          }
          line += ")";
        }
      }
      rules += line + ".\n";
    }
    SCOPED_TRACE(rules);
    expectsameshapes(rules + data);
    // Stops at the first set that fails, whose rules are in the trace, instead of repeating what
    // may be the same failure for the rest of the 300 sets.
    if (HasFailure()) break;
  }
}

TEST(check, examplesareclean) {
  for (const auto& e : fs::directory_iterator(RELRULES_EXAMPLES)) {
    const runresult r = runbinary({"--check", e.path().string()});
    EXPECT_EQ(r.status, exitok) << e.path();
    EXPECT_EQ(r.out, "");
    // Stricter than the status, since a database with nothing but notes also exits with exitok.
    EXPECT_EQ(r.err, "") << e.path();
  }
}

TEST(check, commandline) {
  tempdir dir;
  writeall(dir.file("db"), "g(X):-nothing(X).\n\n");
  // Only the database is named; no output file is written anywhere.
  const runresult found = runbinary({"--check", dir.file("db")});
  // The only rule names a relation that does not exist, so there is a finding to report, and the
  // status has to say so.
  EXPECT_EQ(found.status, exitfound);
  EXPECT_EQ(found.out, "");
  // The one entry is the database itself; any file left behind by the check would make it two.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
  // Appended, not operator+ on a temporary: GCC 12 warns (-Warray-bounds)
  // about that string's move at -O1, wrongly.
  std::string usage(usagecheck);
  // The binary ends the usage text with a line end, which the constant does not contain.
  usage += '\n';
  // One operand too few and one too many. Both must give the usage text and nothing else on
  // standard error.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"--check"}, {"--check", "a", "b"}}) {
    const runresult r = runbinary(args);
    EXPECT_EQ(r.status, exitusage);
    EXPECT_EQ(r.err, usage);
  }
  const runresult missing = runbinary({"--check", dir.file("missing")});
  // A database that cannot be read must be distinguishable from one with findings, so the two have
  // different statuses.
  EXPECT_EQ(missing.status, exitfailure);
  // Searching backwards from position 0 can match only at the very start, so this tests for a
  // prefix. The rest of the message is left open.
  EXPECT_EQ(missing.err.rfind("relrules: cannot read database file '", 0), 0u) << missing.err;
  // Options and the operand in any order, as for a run.
  EXPECT_EQ(runbinary({dir.file("db"), "--check"}).status, exitfound);
}

TEST(visiblebytes, table) {
  // The case with a NUL gives its length, because a string built from a bare literal would end at
  // that byte. A sequence that is not valid loses one byte at a time: in the surrogate case \xED
  // allows no second byte above \x9F, so it is escaped alone, and then \xA0 and \x80 are escaped
  // as continuation bytes without a lead. In the Latin-1 case the "t" after \xE9 is not a
  // continuation byte, so it stays as it is.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain text", "plain text"},
      {"a\\b", "a\\\\b"},
      {"cr\r lf\n tab\t", "cr\\r lf\\n tab\\t"},
      {std::string("nul\0x", 5), "nul\\x00x"},
      {"\x1b[31m\x7f", "\\x1b[31m\\x7f"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"\xEF\xBB\xBF", "\xEF\xBB\xBF"},
      {"lone \xC3", "lone \\xc3"},                   // cut-off sequence
      {"\xC0\xAF", "\\xc0\\xaf"},                    // overlong form
      {"\xED\xA0\x80", "\\xed\\xa0\\x80"},           // surrogate
      {"\xF4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},  // above U+10FFFF
      {"\xE9t\xE9", "\\xe9t\\xe9"},                  // Latin-1
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(visiblebytes(in), want) << want;
}

// Plain text is scanned eight bytes at a time: every byte value, and a
// two-byte letter, at every offset of a longer plain name, including across
// the eight-byte boundaries.
TEST(visiblebytes, everybyteateveryoffset) {
  // A second statement of the rules for one byte, kept apart from the code under test. Bytes from
  // 0x80 on may be escaped without a look at their neighbours only because the name around them is
  // ASCII, so none of them can complete a valid sequence.
  const auto escaped = [](unsigned char c) -> std::string {
    if (c == '\r') return "\\r";
    if (c == '\n') return "\\n";
    if (c == '\t') return "\\t";
    if (c == '\\') return "\\\\";
    if (c >= 0x20 && c < 0x7f) return std::string(1, static_cast<char>(c));
    static constexpr char digits[] = "0123456789abcdef";
    // The string must come first: a literal plus a char would move the pointer instead of joining
    // text.
    return std::string("\\x") + digits[c >> 4] + digits[c & 0xf];
  };
  // With its 23 characters the name becomes 24 bytes when one is inserted, three full steps of the
  // scan. A byte inserted at 5 stops the first step; the scan resumes at 6, takes two steps up to
  // 22 and handles the last two bytes singly. A name of another length would change which of these
  // paths are reached.
  const std::string name = "column_of_relation_1234";
  // The upper bound is included, so the byte is also placed after the last character.
  for (size_t at = 0; at <= name.size(); ++at) {
    const std::string before = name.substr(0, at), after = name.substr(at);
    // An int, because an unsigned char would wrap from 255 to 0 and the loop would not end.
    for (int b = 0; b < 256; ++b) {
      const auto c = static_cast<unsigned char>(b);
      const std::string in = before + static_cast<char>(c) + after;
      // An assertion, since one broken rule could otherwise report thousands of failures: there
      // are 24 offsets with 256 bytes each.
      ASSERT_EQ(visiblebytes(in), before + escaped(c) + after) << "byte " << b << " at " << at;
    }
    // At offset 7 the two bytes of the letter lie on either side of the first eight-byte boundary
    // and must still be recognised as one sequence.
    const std::string letter = before + "\xC3\xA9" + after;
    EXPECT_EQ(visiblebytes(letter), letter) << at;
    // Starts with text already in place, which shows that appendvisible adds to the string and
    // does not clear it.
    std::string appended = "kept:";
    appendvisible(appended, before + "\\" + after);
    EXPECT_EQ(appended, "kept:" + before + "\\\\" + after) << at;
  }
}

// A run's warnings quote names from the file as visible bytes; the run's
// output and standard output stay as they were.
TEST(visiblebytes, inrunwarnings) {
  tempdir dir;
  // The name of the missing relation contains a real tab, so the escaped and the raw form can be
  // told apart in what follows.
  writeall(dir.file("db"), "g(X):-no\trel(X).\n\n");
  const runresult r = runbinary({dir.file("db"), dir.file("out")});
  // In an ordinary run a warning leaves the status at exitok, unlike under --check.
  EXPECT_EQ(r.status, exitok);
  EXPECT_EQ(r.err,
            "relrules: warning: rule 1: no relation named 'no\\trel'; it contributes no rows\n");
  // Standard output repeats the rule with the tab as a raw byte; only the message on standard
  // error escapes it.
  EXPECT_EQ(r.out, "g(X):-no\trel(X).\n\n");
}

}  // namespace
}  // namespace relrules::test
