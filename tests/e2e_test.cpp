// End-to-end tests that run the built binary: every folder of tests/cases as
// one case, then the command line and file failure paths.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "messages.h"
#include "testutil.h"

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

std::string firstline(const std::string& s) { return s.substr(0, s.find('\n')); }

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

class casetest : public ::testing::TestWithParam<std::string> {};

TEST_P(casetest, matchesexpectedfiles) {
  const fs::path dir = fs::path(RELRULES_CASES) / GetParam();
  tempdir work;
  const std::string db = work.file("database"), out = work.file("output");
  fs::copy_file(dir / "input", db);
  runresult r = runbinary(caseargs(dir, db, out));

  int status = 0;
  if (fs::exists(dir / "expected_status")) status = std::stoi(readall((dir / "expected_status").string()));
  EXPECT_EQ(r.status, status);
  EXPECT_EQ(r.out, readall((dir / "expected_console").string()));
  EXPECT_EQ(readall(out), readall((dir / "expected_output").string()));
  if (fs::exists(dir / "expected_stderr")) {
    const std::string want = firstline(readall((dir / "expected_stderr").string()));
    EXPECT_NE(r.err.find(want), std::string::npos) << "stderr: " << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n') >= 1, true);
  } else {
    EXPECT_EQ(r.err, "");
  }
}

std::string paramname(const ::testing::TestParamInfo<std::string>& info) {
  std::string n = info.param;
  for (char& c : n)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return n;
}

INSTANTIATE_TEST_SUITE_P(cases, casetest, ::testing::ValuesIn(casenames()), paramname);

const std::string smalldb = "g(X):-r(X),X>1\n\nr(X)\n2\n1\n";

TEST(cli, fewerthantwoargumentsprintsusage) {
  for (const auto& args : std::vector<std::vector<std::string>>{{}, {"only-one"}}) {
    runresult r = runbinary(args);
    EXPECT_EQ(r.status, exitusage);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, std::string(usageline) + "\n");
  }
}

TEST(cli, helpandversion) {
  for (const char* flag : {"--help", "-h"}) {
    runresult r = runbinary({flag});
    EXPECT_EQ(r.status, exitok);
    EXPECT_EQ(r.out.rfind(std::string(usageline) + "\n", 0), 0u);
    EXPECT_EQ(r.err, "");
  }
  runresult v = runbinary({"--version"});
  EXPECT_EQ(v.status, exitok);
  EXPECT_EQ(v.out, "relrules 0.1.0\n");
  EXPECT_EQ(v.err, "");
}

TEST(cli, extraargumentsareignored) {
  tempdir dir;
  writeall(dir.file("db"), smalldb);
  runresult a = runbinary({dir.file("db"), dir.file("a")});
  runresult b = runbinary({dir.file("db"), dir.file("b"), "third", "--version"});
  EXPECT_EQ(a.status, 0);
  EXPECT_EQ(b.status, 0);
  EXPECT_EQ(a.out, b.out);
  EXPECT_EQ(readall(dir.file("a")), readall(dir.file("b")));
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
  for (const std::string& out : {dir.file("db"), dir.file("link")}) {
    runresult r = runbinary({dir.file("db"), out});
    EXPECT_EQ(r.status, exitfailure);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(readall(dir.file("db")), smalldb);
  }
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
