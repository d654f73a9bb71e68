// End-to-end tests that run the built binary: every folder of tests/cases as
// one case under each set of extra arguments, then the command line and the
// file failure paths.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "messages.h"
#include "testutil.h"
#include "version.h"

namespace relrules::test {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> casenames() {
  std::vector<std::string> names;
  if (!fs::is_directory(RELRULES_CASES)) return names;
  for (const auto& entry : fs::directory_iterator(RELRULES_CASES))
    if (entry.is_directory()) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The sets of extra arguments that every case runs under, put before its
// operands: each must leave every case's results as they are.
const std::vector<std::vector<std::string>> extraargsets = {
    {},
    {"--threads", "1"},
    {"--threads", "2"},
    {"--memory", "64K"},
};

// Argument list of a case: the lines of its `args` file with {db} and {out}
// replaced, or the two paths.
std::vector<std::string> caseargs(const fs::path& dir, const std::string& db,
                                  const std::string& out) {
  if (!fs::exists(dir / "args")) return {db, out};
  std::vector<std::string> args;
  std::string text = readall((dir / "args").string());
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string a = text.substr(start, end - start);
    if (a == "{db}") a = db;
    if (a == "{out}") a = out;
    args.push_back(a);
    start = end + 1;
  }
  return args;
}

using caseparam = std::tuple<std::string, std::vector<std::string>>;

class casetest : public ::testing::TestWithParam<caseparam> {};

// A case folder holds `input` (the database file), `expected_console`,
// `expected_output` and, when the run writes on standard error,
// `expected_stderr`; optionally `expected_status` and `args`.
TEST_P(casetest, matchesexpectedfiles) {
  const auto& [name, extra] = GetParam();
  const fs::path dir = fs::path(RELRULES_CASES) / name;
  tempdir work;
  const std::string db = work.file("database"), out = work.file("output");
  fs::copy_file(dir / "input", db);
  std::vector<std::string> args = extra;
  for (std::string& a : caseargs(dir, db, out)) args.push_back(std::move(a));
  runresult r = runbinary(args);

  int status = 0;
  if (fs::exists(dir / "expected_status"))
    status = std::stoi(readall((dir / "expected_status").string()));
  EXPECT_EQ(r.status, status);
  EXPECT_EQ(r.out, readall((dir / "expected_console").string()));
  EXPECT_EQ(readall(out), readall((dir / "expected_output").string()));
  EXPECT_EQ(r.err, readall((dir / "expected_stderr").string()));
}

// "eval-condition-diagnostics" under {} is "eval_condition_diagnostics_plain",
// under {"--threads", "2"} "eval_condition_diagnostics_threads_2".
std::string paramname(const ::testing::TestParamInfo<caseparam>& info) {
  const auto& [name, extra] = info.param;
  std::string label;
  for (const std::string& a : extra) label += (label.empty() ? "" : "_") + a;
  std::string n = name + "_" + (extra.empty() ? std::string("plain") : label);
  for (char& c : n)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  // Runs of '_' from "--" and the like, once.
  n.erase(std::unique(n.begin(), n.end(), [](char a, char b) { return a == '_' && b == '_'; }),
          n.end());
  return n;
}

INSTANTIATE_TEST_SUITE_P(cases, casetest,
                         ::testing::Combine(::testing::ValuesIn(casenames()),
                                            ::testing::ValuesIn(extraargsets)),
                         paramname);
// A checkout without case folders runs the other tests alone.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(casetest);

const std::string smalldb = "g(X):-r(X),X>1\n\nr(X)\n2\n1\n";
const std::string smallconsole =
    "g(X):-r(X),X>1\nk: 0 w: 0 z: 0 nm[z]: X sch[w]: X\nidebejkell\n\n";
const std::string smalloutput = "r(X)\n1\n2\n\nr(X)\n1\n2\n\ng(X)\n2\n\n";

// The names of the files in `dir`, with their contents.
std::map<std::string, std::string> filesin(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(dir))
    files[entry.path().filename().string()] = readall(entry.path().string());
  return files;
}

// Runs in `dir` as the current directory, so that relative paths, also ones
// that start with '-', name its files.
runresult runin(const tempdir& dir, const std::vector<std::string>& args) {
  const fs::path before = fs::current_path();
  fs::current_path(dir.path());
  runresult r = runbinary(args);
  fs::current_path(before);
  return r;
}

// Argument lists against status, standard output and standard error, in a
// directory that holds the database files "db" and "-db" and a file "keep":
// a refused command line creates and changes no file; an accepted one writes
// exactly its output file.
TEST(cli, commandlines) {
  struct clicase {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
    std::string written;  // the output file of a run
  };
  const std::string usage = std::string(usageline) + "\n";
  const std::string help = helptext();
  const std::string version = std::string("relrules ") + RELRULES_VERSION + "\n";
  const auto unknown = [](const std::string& option) {
    return "relrules: unknown option '" + option + "' (see relrules --help)\n";
  };
  const std::vector<clicase> cases = {
      {{}, exitusage, "", usage, ""},
      {{"db"}, exitusage, "", usage, ""},
      // Once a third operand was ignored, and this overwrote "keep".
      {{"db", "keep", "out"}, exitusage, "", usage, ""},
      {{"db", "out", "keep", "more"}, exitusage, "", usage, ""},
      {{"db", "--", "keep", "out"}, exitusage, "", usage, ""},
      {{"-q", "db", "out"}, exitusage, "", unknown("-q"), ""},
      {{"db", "out", "-q"}, exitusage, "", unknown("-q"), ""},
      {{"db", "--frob", "out"}, exitusage, "", unknown("--frob"), ""},
      {{"--frob=1", "db", "out"}, exitusage, "", unknown("--frob"), ""},
      {{"--hel", "db", "out"}, exitusage, "", unknown("--hel"), ""},
      {{"--help=yes", "db", "out"},
       exitusage,
       "",
       "relrules: option '--help' takes no value (see relrules --help)\n",
       ""},
      {{"-db", "out"}, exitusage, "", unknown("-db"), ""},
      // After "--" every argument is an operand; "-" alone always is.
      {{"--", "-db", "out"}, exitok, smallconsole, "", "out"},
      {{"db", "--", "--help"}, exitok, smallconsole, "", "--help"},
      {{"--", "db", "-"}, exitok, smallconsole, "", "-"},
      {{"db", "-"}, exitok, smallconsole, "", "-"},
      // --help, -h and --version anywhere before "--", and nothing else done.
      {{"--help"}, exitok, help, "", ""},
      {{"-h", "db", "out"}, exitok, help, "", ""},
      {{"db", "--help", "out"}, exitok, help, "", ""},
      {{"db", "out", "-h"}, exitok, help, "", ""},
      {{"db", "keep", "out", "--help"}, exitok, help, "", ""},
      {{"--version"}, exitok, version, "", ""},
      {{"db", "out", "--version"}, exitok, version, "", ""},
      {{"--version", "--", "db", "out"}, exitok, version, "", ""},
  };
  for (const clicase& c : cases) {
    std::string shown;
    for (const std::string& a : c.args) shown += " [" + a + "]";
    SCOPED_TRACE("arguments:" + shown);
    tempdir dir;
    writeall(dir.file("db"), smalldb);
    writeall(dir.file("-db"), smalldb);
    writeall(dir.file("keep"), "keep me");
    std::map<std::string, std::string> want = filesin(dir.path());
    const runresult r = runin(dir, c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    if (!c.written.empty()) want[c.written] = smalloutput;
    EXPECT_EQ(filesin(dir.path()), want);
  }
}

TEST(cli, helpbeginswiththesynopsis) {
  // Appended, not operator+ on a temporary: GCC 12 warns (-Warray-bounds)
  // about that string's move at -O2, wrongly.
  std::string line(synopsis);
  line += '\n';
  EXPECT_EQ(helptext().rfind(line, 0), 0u);
}

TEST(cli, unreadabledatabaseleavesoutputalone) {
  tempdir dir;
  fs::create_directory(dir.file("adir"));
  writeall(dir.file("out"), "keep me");
  for (const std::string& db : {dir.file("missing"), dir.file("adir")}) {
    runresult r = runbinary({db, dir.file("out")});
    EXPECT_EQ(r.status, exitfailure);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(db), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(readall(dir.file("out")), "keep me");
  }
  runresult fresh = runbinary({dir.file("missing"), dir.file("new")});
  EXPECT_EQ(fresh.status, exitfailure);
  EXPECT_FALSE(fs::exists(dir.file("new")));
}

TEST(cli, dashisafilename) {
  tempdir dir;
  writeall(dir.file("-"), smalldb);
  const std::string cwd = fs::current_path().string();
  fs::current_path(dir.path());
  runresult r = runbinary({"-", "out"});
  fs::current_path(cwd);
  EXPECT_EQ(r.status, exitok);
  EXPECT_EQ(readall(dir.file("out")), "r(X)\n1\n2\n\nr(X)\n1\n2\n\ng(X)\n2\n\n");
}

TEST(cli, unopenableoutputfails) {
  tempdir dir;
  writeall(dir.file("db"), smalldb);
  fs::create_directory(dir.file("adir"));
  for (const std::string& out : {dir.file("adir"), dir.file("no/such/dir/out")}) {
    runresult r = runbinary({dir.file("db"), out});
    EXPECT_EQ(r.status, exitfailure);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(out), std::string::npos) << r.err;
  }
}

TEST(cli, outputwriteerrorisreported) {
  tempdir dir;
  writeall(dir.file("db"), smalldb);
  runresult r = runbinary({dir.file("db"), "/dev/full"});
  EXPECT_EQ(r.status, exitfailure);
  EXPECT_EQ(r.out, "g(X):-r(X),X>1\nk: 0 w: 0 z: 0 nm[z]: X sch[w]: X\nidebejkell\n\n");
  EXPECT_NE(r.err.find("/dev/full"), std::string::npos) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}

TEST(cli, consolewriteerroriscaughtandoutputcompleted) {
  tempdir dir;
  writeall(dir.file("db"), smalldb);
  runresult r = runbinary({dir.file("db"), dir.file("out")}, "/dev/full");
  EXPECT_EQ(r.status, exitfailure);
  EXPECT_NE(r.err.find("standard output"), std::string::npos) << r.err;
  EXPECT_EQ(readall(dir.file("out")), "r(X)\n1\n2\n\nr(X)\n1\n2\n\ng(X)\n2\n\n");
}

TEST(cli, databaseasoutputisrefused) {
  tempdir dir;
  writeall(dir.file("db"), smalldb);
  fs::create_symlink(dir.file("db"), dir.file("link"));
  fs::create_hard_link(dir.file("db"), dir.file("hard"));
  fs::create_directory(dir.file("sub"));
  for (const std::string& out :
       {dir.file("db"), dir.file("link"), dir.file("hard"), dir.file("sub/../db")}) {
    runresult r = runbinary({dir.file("db"), out});
    EXPECT_EQ(r.status, exitfailure);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(readall(dir.file("db")), smalldb);
  }
}

TEST(cli, devicesasoutputarenotrefused) {
  tempdir dir;
  writeall(dir.file("db"), smalldb);
  runresult r = runbinary({dir.file("db"), "/dev/null"});
  EXPECT_EQ(r.status, exitok);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "g(X):-r(X),X>1\nk: 0 w: 0 z: 0 nm[z]: X sch[w]: X\nidebejkell\n\n");
  EXPECT_EQ(readall(dir.file("db")), smalldb);
}

TEST(cli, consoleandoutputtothesameplacekeeptheirorder) {
  tempdir dir;
  writeall(dir.file("db"), smalldb);
  // Through a pipe, as a user's `relrules db /dev/stdout | less` would.
  const std::string cmd = std::string("'") + RELRULES_BINARY + "' '" + dir.file("db") +
                          "' /dev/stdout | cat > '" + dir.file("both") + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_EQ(readall(dir.file("both")),
            "r(X)\n1\n2\n\n"
            "g(X):-r(X),X>1\nk: 0 w: 0 z: 0 nm[z]: X sch[w]: X\nidebejkell\n\n"
            "r(X)\n1\n2\n\ng(X)\n2\n\n");
}

}  // namespace
}  // namespace relrules::test
