// relrules --explain through the built binary: the plan text of every case
// folder and every example against its expected file, its warnings against
// the run's, and its command line.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "messages.h"
#include "testutil.h"

namespace relrules::test {
namespace {

namespace fs = std::filesystem;

struct explaincase {
  fs::path database;
  fs::path expected;
};

// Every case folder (input, expected_explain) and every example (its file,
// and tests/explain/NAME.explain), sorted by database path.
std::vector<explaincase> explaincases() {
  std::vector<explaincase> all;
  for (const auto& e : fs::directory_iterator(RELRULES_CASES))
    if (e.is_directory()) all.push_back({e.path() / "input", e.path() / "expected_explain"});
  const fs::path expecteddir = fs::path(RELRULES_CASES).parent_path() / "explain";
  for (const auto& e : fs::directory_iterator(RELRULES_EXAMPLES))
    all.push_back({e.path(), expecteddir / (e.path().stem().string() + ".explain")});
  std::sort(all.begin(), all.end(),
            [](const explaincase& a, const explaincase& b) { return a.database < b.database; });
  return all;
}

// The lines of `text` that begin with `prefix`, without the prefix.
std::vector<std::string> linesafter(const std::string& text, const std::string& prefix) {
  std::vector<std::string> found;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    if (line.starts_with(prefix)) found.push_back(line.substr(prefix.size()));
    start = end + 1;
  }
  return found;
}

TEST(explain, matchesexpectedfiles) {
  const std::vector<explaincase> cases = explaincases();
  ASSERT_GT(cases.size(), 20u);
  for (const explaincase& c : cases) {
    SCOPED_TRACE(c.database.string());
    ASSERT_TRUE(fs::exists(c.expected)) << c.expected << " is missing";
    const runresult r = runbinary({"--explain", c.database.string()});
    EXPECT_EQ(r.status, exitok);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, readall(c.expected.string()));
  }
}

// Each warning a rule gets in a run stands, in the same order, under the
// step it comes from.
TEST(explain, showsthewarningsoftherun) {
  for (const auto& e : fs::directory_iterator(RELRULES_CASES)) {
    if (!e.is_directory()) continue;
    SCOPED_TRACE(e.path().string());
    const runresult r = runbinary({"--explain", (e.path() / "input").string()});
    const fs::path errors = e.path() / "expected_stderr";
    const std::string ran = fs::exists(errors) ? readall(errors.string()) : "";
    EXPECT_EQ(linesafter(r.out, "     relrules: warning: rule "),
              linesafter(ran, "relrules: warning: rule "));
  }
}

// A quoted first-row value past r's header makes the column that r(X,Y)
// reads there quoted, and the join matches it with v's quoted unnamed
// column, as the run does.
TEST(explain, kindspasttheheaderjoinasintherun) {
  tempdir dir;
  const std::string db = dir.file("database");
  writeall(db, "w(X,Y):-r(X,Y),v(X,Y,Z).\n\nr(a)\n'1','2'\n\nv(a,,c)\n'1','2',x\n\n");
  const runresult r = runbinary({"--explain", db});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("  1. head projection of 'r' (relation 1), columns 1,2: 'a',''\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("  3. semi-join of steps 1 and 2 on 'a','': 'a',''\n"), std::string::npos)
      << r.out;
}

TEST(explain, commandline) {
  tempdir dir;
  writeall(dir.file("db"), "g(X):-r(X),X>1\n\nr(X)\n2\n1\n");
  fs::create_directory(dir.file("sub"));
  const std::string plan =
      "rule 1, line 1: g(X):-r(X),X>1\n"
      "  1. selection by condition of 'r' (relation 1), column 1 > 1 as bytes: X\n"
      "  2. head projection of 'r' (relation 1), columns 1: X -- removed: only step 3 reads it\n"
      "  3. semi-join of steps 1 and 2 on X: X -- removed: every row of step 1 is a row of step "
      "2\n"
      "  4. merge into new relation 'g': X\n";
  struct tc {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string errstart;  // the start of standard error
  };
  const tc cases[] = {
      {{"--explain", dir.file("db")}, exitok, plan, ""},
      {{dir.file("db"), "--explain"}, exitok, plan, ""},
      {{"--explain", dir.file("missing")},
       exitfailure,
       "",
       "relrules: cannot read database file '" + dir.file("missing") + "': No such file"},
      {{"--explain", dir.file("sub")},
       exitfailure,
       "",
       "relrules: cannot read database file '" + dir.file("sub") + "': Is a directory"},
      {{"--explain"}, exitusage, "", std::string(usageexplain) + "\n"},
      {{"--explain", dir.file("db"), dir.file("out")},
       exitusage,
       "",
       std::string(usageexplain) + "\n"},
      {{"--explain", "--threads", "2", dir.file("db")},
       exitusage,
       "",
       errrunonly("--threads", "--explain") + "\n"},
  };
  for (const tc& c : cases) {
    std::string shown;
    for (const std::string& a : c.args) shown += " [" + a + "]";
    SCOPED_TRACE("arguments:" + shown);
    const runresult r = runbinary(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_TRUE(r.err.starts_with(c.errstart)) << r.err;
    if (c.errstart.empty()) {
      EXPECT_EQ(r.err, "");
    }
  }
  // Nothing but the database is read or written.
  EXPECT_FALSE(fs::exists(dir.file("out")));
  // A full standard output fails with its one line.
  const runresult full = runbinary({"--explain", dir.file("db")}, "/dev/full");
  EXPECT_EQ(full.status, exitfailure);
  EXPECT_EQ(full.err, "relrules: cannot write standard output: No space left on device\n");
}

}  // namespace
}  // namespace relrules::test
