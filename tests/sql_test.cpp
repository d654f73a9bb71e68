// relrules --sql: the scripts, run by sqlite3 and by a PostgreSQL server of
// the tests' own, must print the run's final listing byte for byte: for
// every end-to-end case, for hostile names and values, and for random
// databases. Then the refusals and the command line. Without an engine the
// engine's tests skip, except in CI (CI=true), where they fail.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <random>
#include <set>

#include "messages.h"
#include "sqldialect.h"
#include "sqlengines.h"

namespace relrules::test {
namespace {

namespace fs = std::filesystem;

// A null pointer stands for an engine that did not start, and the matching why string then holds
// the reason that REQUIRE_ENGINE prints.
std::unique_ptr<sqlengine> sqliteengine, postgresengine;
std::string sqlitewhy, postgreswhy;

// Googletest sets this up before the first test and tears it down after the last, so all tests
// share the same two engines instead of starting their own.
class engines : public ::testing::Environment {
 public:
  void SetUp() override {
    sqliteengine = startsqlite(sqlitewhy);
    postgresengine = startpostgres(postgreswhy);
  }
  void TearDown() override {
    // Ending the engines here, rather than in the destructors of the globals, stops them while the
    // rest of the program is still intact.
    sqliteengine.reset();
    postgresengine.reset();
  }
};
// The variable exists only to make the call run during static initialization, before the tests
// start. Googletest owns the environment and deletes it, so nothing here may.
const auto* const registered = ::testing::AddGlobalTestEnvironment(new engines);

// The engines to check against, per dialect name; fails (CI) or skips when
// one is missing.
#define REQUIRE_ENGINE(engine, why)                                 \
  do {                                                              \
    if (!(engine)) {                                                \
      if (inci()) FAIL() << "in CI every engine must run: " << why; \
      GTEST_SKIP() << why;                                          \
    }                                                               \
  } while (0)

// Any name but "sqlite" gives the PostgreSQL engine. The result may be null, so a test passes it
// through REQUIRE_ENGINE before dereferencing it. That macro returns from the enclosing function,
// so it belongs in the test body itself and not in a helper.
sqlengine* enginefor(const std::string& dialect) {
  return dialect == "sqlite" ? sqliteengine.get() : postgresengine.get();
}
const std::string& whymissing(const std::string& dialect) {
  return dialect == "sqlite" ? sqlitewhy : postgreswhy;
}

// What translating and running `database` gave.
struct scriptrun {
  runresult translation;  // relrules --sql
  // Keeps its default value when the translation failed, so look at translation.status before
  // reading it.
  shellrun engine;        // the engine's shell on the script (when translated)
};

// Translates each database and runs the scripts made, together (see
// runscripts); one run per database, in order.
std::vector<scriptrun> runsqls(sqlengine& engine, const std::vector<std::string>& databases) {
  // Has to outlive the call of runscripts below, which is given the scripts by path.
  tempdir dir;
  std::vector<scriptrun> runs(databases.size());
  std::vector<std::string> scripts;
  // Maps a script back to its database: scripts[k] was made from databases[translated[k]]. With
  // three databases of which the second is refused, it holds 0 and 2, and done[1] goes to runs[2].
  std::vector<size_t> translated;
  for (size_t i = 0; i < databases.size(); ++i) {
    const std::string db = dir.file("db" + std::to_string(i));
    const std::string script = dir.file("script" + std::to_string(i) + ".sql");
    writeall(db, databases[i]);
    // The second argument names the file that receives the script, which the engine then reads.
    runs[i].translation = runbinary({"--sql=" + engine.dialect(), db}, script);
    if (runs[i].translation.status != 0) continue;
    scripts.push_back(script);
    translated.push_back(i);
  }
  const std::vector<shellrun> done = engine.runscripts(scripts);
  for (size_t k = 0; k < done.size(); ++k) runs[translated[k]].engine = done[k];
  return runs;
}

scriptrun runsql(sqlengine& engine, const std::string& database) {
  return runsqls(engine, {database})[0];
}

// Compares a translation and its script's run with the run of `database`.
void expectsame(const scriptrun& r, const std::string& database, const std::string& what) {
  // The wanted text is computed from the same database, so a test that calls this needs no
  // expected output of its own.
  const std::string want = finallisting(database);
  // A failed ASSERT leaves only this function, not the test that called it, so a loop over many
  // databases goes on to the next one.
  ASSERT_EQ(r.translation.status, 0) << what << ": " << r.translation.err;
  // Success must also be silent, even for rules that the run itself warns about; one of the
  // hostile cases below has such rules.
  EXPECT_EQ(r.translation.err, "") << what;
  EXPECT_EQ(r.engine.status, 0) << what << ": " << r.engine.err;
  EXPECT_EQ(r.engine.err, "") << what;
  EXPECT_EQ(r.engine.out, want) << what;
}

// Translates `database`, runs the script and compares with the run.
void expectsame(sqlengine& engine, const std::string& database, const std::string& what) {
  expectsame(runsql(engine, database), database, what);
}

// These names serve as the value of --sql=, as the argument of enginefor and as the start of test
// names, so they must be spelled as the program spells them.
const std::vector<std::string> dialects = {"sqlite", "postgres"};

// --- Every end-to-end case whose run takes the two paths ------------------

std::vector<std::string> casenames() {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(RELRULES_CASES))
    if (entry.is_directory() && !fs::exists(entry.path() / "args"))
      names.push_back(entry.path().filename().string());
  // A directory is iterated in no specified order. Sorting gives the tests the same order in every
  // process, which sharding by test index depends on.
  std::sort(names.begin(), names.end());
  return names;
}

// Googletest takes only letters, digits and underscores in a parameter's name, so "sqlite" with a
// case "a-b" becomes "sqlite_a_b". Two cases that differ only in "-" against "_" would clash.
// caserun looks tests up by the same name, so both must keep using this function.
std::string casetestname(const std::string& dialect, const std::string& name) {
  std::string n = dialect + "_" + name;
  std::replace(n.begin(), n.end(), '-', '_');
  return n;
}

std::string caseinput(const std::string& name) {
  return readall((fs::path(RELRULES_CASES) / name / "input").string());
}

// The translation and script run of a case. The first test of a dialect
// translates every case whose test this process runs (its shard of the
// suite, as filtered) and runs the scripts together.
const scriptrun& caserun(const std::string& dialect, const std::string& name) {
  // Lives as long as the process, so later tests reuse the runs. References into a std::map stay
  // valid when other entries are added, which lets the function return one.
  static std::map<std::string, std::map<std::string, scriptrun>> made;
  std::map<std::string, scriptrun>& runs = made[dialect];
  if (runs.empty()) {
    // The suite is only known while a test runs, so this function must be called from within a
    // test of sqlcase.
    const ::testing::TestSuite* suite = ::testing::UnitTest::GetInstance()->current_test_suite();
    std::set<std::string> torun;
    for (int i = 0; i < suite->total_test_count(); ++i)
      if (suite->GetTestInfo(i)->should_run()) torun.insert(suite->GetTestInfo(i)->name());
    std::vector<std::string> names, databases;
    for (const std::string& c : casenames()) {
      // Googletest names a parameterized test as the test's name, a slash and the parameter's
      // name. The text must therefore follow any renaming of the test below; if it did not match,
      // the batch would be empty and each case would take the single run further down.
      if (!torun.count("printsthefinallisting/" + casetestname(dialect, c))) continue;
      names.push_back(c);
      databases.push_back(caseinput(c));
    }
    const std::vector<scriptrun> done = runsqls(*enginefor(dialect), databases);
    for (size_t k = 0; k < names.size(); ++k) runs[names[k]] = done[k];
  }
  auto found = runs.find(name);
  // Covers a case that the batch did not include, by translating and running it alone and keeping
  // the result.
  if (found == runs.end())
    found = runs.emplace(name, runsql(*enginefor(dialect), caseinput(name))).first;
  return found->second;
}

// The parameter is the dialect followed by the name of the case's directory.
class sqlcase : public ::testing::TestWithParam<std::tuple<std::string, std::string>> {};

TEST_P(sqlcase, printsthefinallisting) {
  const auto& [dialect, name] = GetParam();
  REQUIRE_ENGINE(enginefor(dialect), whymissing(dialect));
  const fs::path dir = fs::path(RELRULES_CASES) / name;
  const std::string database = readall((dir / "input").string());
  const std::string expected = readall((dir / "expected_output").string());
  const std::string listing = finallisting(database);
  // The case's own expectation ends with the listing that the engines must print.
  ASSERT_GE(expected.size(), listing.size());
  // The length check before this line matters: with a listing longer than the expected output the
  // unsigned subtraction would wrap around and substr would throw. For sizes 100 and 30, the last
  // 30 bytes, from position 70, are compared.
  ASSERT_EQ(expected.substr(expected.size() - listing.size()), listing);
  const scriptrun& r = caserun(dialect, name);
  // A refusal with exitfailure is a legitimate answer for a database that has no translation, so
  // the case is skipped. Any other nonzero status fails on the next line.
  if (r.translation.status == exitfailure) GTEST_SKIP() << "refused: " << r.translation.err;
  ASSERT_EQ(r.translation.status, 0) << r.translation.err;
  EXPECT_EQ(r.engine.status, 0) << r.engine.err;
  EXPECT_EQ(r.engine.err, "");
  EXPECT_EQ(r.engine.out, listing);
}

// Combine pairs each dialect with each case, and the generator at the end gives the names that
// caserun searches for.
INSTANTIATE_TEST_SUITE_P(cases, sqlcase,
                         ::testing::Combine(::testing::ValuesIn(dialects),
                                            ::testing::ValuesIn(casenames())),
                         [](const auto& info) {
                           return casetestname(std::get<0>(info.param), std::get<1>(info.param));
                         });

// --- Hostile names and values, and the odd corners of the semantics ------

struct namedcase {
  const char* what;
  std::string database;
};

// In each database the rules come first, then an empty line, then the relations with an empty line
// between them. A text that begins with a newline has no rules. The escapes are those of C++, so
// two backslashes here are one in the database.
const std::vector<namedcase> hostile = {
    {"quotes, semicolons, comments and backslashes in names and values",
     "h(a'b,c;d):-r(a'b,c;d).\n\n"
     "r(a'b,c;d,--e,f\\g,/*h)\n"
     "x;DROP TABLE t1;--,\\,\\\\n,$$q$$,:v\n"
     "y,-- z,/* w */,\\x,'v'\n"},
    {"a column name running over lines that start like shell commands",
     "\nr(a\n\\! touch /tmp/relrules-sql-pwned\n.shell touch /tmp/relrules-sql-pwned\n;,b)\n1,2\n"},
    {"empty relation and column names", "(X):-(X).\n\n(X)\n1\n\nr(a,,b)\n1,2,3\n"},
    {"two relations of one name: selections use the later, merges go to it",
     "h(X):-r(X,Y),Y>a\nk(X):-r(X,'q').\nr(X,Y):-s(X,Y).\n\n"
     "r(X,Y)\n1,a\n2,b\n\nr(X,Y)\n3,'c'\n4,'q'\n\ns(X,Y)\n5,e\n"},
    {"head, constants and comparison values with quotes and SQL",
     "h';DROP TABLE t1;--(X):-r(X,'x'';--'),X<z'\\\nq(X):-r(X,Y),Y=';\n"
     "u(Y):-Y='a'\n\nr(X,Y)\n1,x\n2,;\nz\\,x'\n"},
    {"bytes above 127 and control characters",
     "h(X):-r(X,Y),X>\xc3\xa9\n\nr(X,Y)\n\xc3\xa9t\xc3\xa9,\t\r\n\xe2\x82\xac,\x01\x7f\nab,c\n"},
    {"rules the run warns about: unknown relation, no operand, another width",
     "a(X):-nothere(X,'1'),X>0\nb(X)\nr(X):-s(X,Y).\nc(X,Y):-r(X,Y).\nc(X):-r(X,Y).\n\n"
     "r(X,Y)\n1,2\n\ns(X,Y)\n3,4\n"},
    {"relations without columns, read and derived",
     "e(X)\nf():-r(X,Y).\ng():-r(X,Y),X>9\nz():-z().\n\nz()\n\nr(X,Y)\n1,2\n"},
    {"condition forms: short, >=, any operator, on a variable in two atoms",
     "h(X):-r(X,Y),X\nk(X):-r(X,Y),X>=1\nm(X):-r(X,Y),X!5\n"
     "d(Y):-r(X,Y),s(Y,Z),Y=b\n\nr(X,Y)\n1,b\n=2,c\n\ns(Y,Z)\nb,1\nc,2\n"},
    {"atom wider than its relation reads empty columns",
     "h(X,Z):-r(X,Y,Z).\nk(X,Z):-r(X,Y,Z),Z<a\n\nr(X,Y)\n1,2\n"},
    {"byte order: 10 before 9, Z before a, prefix first",
     "h(X):-r(X),X<9\n\nr(X)\n10\n9\nZ\na\nab\n"},
    {"a rule with many atoms joins them all",
     "h(X):-r(X),r(X),r(X),r(X),r(X),r(X),r(X),r(X),r(X),r(X),r(X),r(X),r(X),r(X),r(X),r(X),"
     "r(X),r(X),r(X),r(X),r(X),r(X),r(X),r(X),r(X),r(X),r(X),r(X),r(X),r(X),r(X),r(X),r(X),"
     "r(X),r(X),r(X),r(X),r(X),r(X),r(X),r(X),X>1\n\nr(X)\n1\n2\n3\n"},
    {"no relations at all", "h(X):-X=1\n"},
    {"an empty database", ""},
};

// The parameter is the dialect's name, and each test of the suite runs once per dialect.
class sqlengines : public ::testing::TestWithParam<std::string> {};

TEST_P(sqlengines, hostilenamesandvalues) {
  const std::string& dialect = GetParam();
  REQUIRE_ENGINE(enginefor(dialect), whymissing(dialect));
  std::vector<std::string> databases;
  for (const namedcase& c : hostile) databases.push_back(c.database);
  const std::vector<scriptrun> runs = runsqls(*enginefor(dialect), databases);
  for (size_t i = 0; i < hostile.size(); ++i)
    expectsame(runs[i], hostile[i].database, hostile[i].what);
  // At the start of a line, \! in psql and .shell in sqlite3 run a system command. One hostile
  // column name has such lines, and this file would appear if the shell took them as commands. A
  // file of that name already there makes the test fail too.
  EXPECT_FALSE(fs::exists("/tmp/relrules-sql-pwned")) << "a name ran as a shell command";
}

// Applies to every TEST_P of the suite, including those defined further down.
INSTANTIATE_TEST_SUITE_P(each, sqlengines, ::testing::ValuesIn(dialects));

// Many relations: the listing is one query of many parts.
TEST_P(sqlengines, manyrelations) {
  const std::string& dialect = GetParam();
  REQUIRE_ENGINE(enginefor(dialect), whymissing(dialect));
  std::string db = "h(X):-r7(X,Y).\n\n";
  // The 400 relations share 300 names, so r0 to r99 occur twice. The rule reads r7, which exists
  // with the row 7,'v' and again with 307,'v', so the translation must also choose the right one
  // among many.
  for (int i = 0; i < 400; ++i) {
    db += 'r';
    db += std::to_string(i % 300) + "(X,Y)\n" + std::to_string(i) + ",'v'\n\n";
  }
  expectsame(*enginefor(dialect), db, "400 relations");
}

// Scripts run together give what each gives alone: its own output, and its
// own failure and message, also when the one before it left a temporary
// table or printed nothing.
TEST_P(sqlengines, scriptstogetherasalone) {
  const std::string& dialect = GetParam();
  REQUIRE_ENGINE(enginefor(dialect), whymissing(dialect));
  sqlengine& engine = *enginefor(dialect);
  tempdir dir;
  // The second script prints nothing and leaves a table behind; the third creates a table of the
  // same name, so it works only if the second's is gone. The fourth reads a table it never made
  // and must fail.
  const std::vector<std::string> texts = {
      "SELECT 'a';\n", "CREATE TEMPORARY TABLE t1 (c1 TEXT);\n",
      "CREATE TEMPORARY TABLE t1 (c1 TEXT);\nSELECT 'b';\nSELECT 'c';\n", "SELECT c1 FROM t1;\n"};
  std::vector<std::string> paths;
  std::vector<shellrun> alone;
  for (size_t i = 0; i < texts.size(); ++i) {
    paths.push_back(dir.file("s" + std::to_string(i) + ".sql"));
    writeall(paths.back(), texts[i]);
    alone.push_back(engine.runscript(paths.back()));
  }
  // Without a script that really fails alone, the second batch would not show that a failure stays
  // with its own script.
  ASSERT_NE(alone[3].status, 0) << "a script that fails alone";
  ASSERT_NE(alone[3].err, "");
  // The first batch puts the table left over before the script that creates it again. The second
  // puts the failing script in the middle, so the one after it must still run and print b and c.
  const std::vector<std::vector<size_t>> batches = {{0, 1, 2}, {0, 3, 2}};
  for (const std::vector<size_t>& batch : batches) {
    std::vector<std::string> scripts;
    for (size_t i : batch) scripts.push_back(paths[i]);
    const std::vector<shellrun> together = engine.runscripts(scripts);
    // Stops here if a result is missing, since the loop below indexes together by position in the
    // batch.
    ASSERT_EQ(together.size(), batch.size());
    for (size_t k = 0; k < batch.size(); ++k) {
      EXPECT_EQ(together[k].status, alone[batch[k]].status) << texts[batch[k]];
      EXPECT_EQ(together[k].out, alone[batch[k]].out) << texts[batch[k]];
      EXPECT_EQ(together[k].err, alone[batch[k]].err) << texts[batch[k]];
    }
  }
}

// --- Scripts in a database of the user's ----------------------------------

// A rule of `atoms` atoms r(X) (more than any engine joins in one SELECT,
// so that the script keeps the join so far in temporary tables), and r.
std::string manyatoms(int atoms) {
  // Each atom is written with a comma after it, and the comparison closes the body: two atoms give
  // h(X):-r(X),r(X),X>1. The text ends after the last row of r, so whoever appends a relation must
  // begin with an empty line.
  std::string db = "h(X):-";
  for (int i = 0; i < atoms; ++i) db += "r(X),";
  return db + "X>1\n\nr(X)\n1\n2\n3\n";
}

TEST_P(sqlengines, runstwicebesidetablesofthesamenames) {
  const std::string& dialect = GetParam();
  REQUIRE_ENGINE(enginefor(dialect), whymissing(dialect));
  sqlengine& engine = *enginefor(dialect);
  // The short join rule stands before the long one, so the script handles an ordinary join as well
  // as one kept in temporary tables.
  const std::string db =
      "j(X,Z):-s(X,Y),u(Y,Z).\n" + manyatoms(40) + "\ns(X,Y)\n1,a\n2,b\n\nu(Y,Z)\na,'x'\nb,'y'\n";
  const std::string want = finallisting(db);
  tempdir dir;
  writeall(dir.file("db"), db);
  const runresult t = runbinary({"--sql=" + dialect, dir.file("db")}, dir.file("script.sql"));
  ASSERT_EQ(t.status, 0) << t.err;
  // The user's own tables, named as the script names its own.
  writeall(dir.file("setup.sql"),
           "CREATE TABLE t1 (c1 TEXT);\nINSERT INTO t1 VALUES ('mine');\n"
           "CREATE TABLE c1 (c1 TEXT);\nCREATE TABLE s1 (c1 TEXT);\n");
  // Uses runkept, not runscript, because the tables made here must still be there for all the runs
  // that follow.
  const shellrun setup = engine.runkept(dir.file("setup.sql"));
  ASSERT_EQ(setup.status, 0) << setup.err;
  // The second run meets whatever the first left in the database, so a script that did not clean
  // up would fail or print something else.
  for (int run = 1; run <= 2; ++run) {
    const shellrun r = engine.runkept(dir.file("script.sql"));
    EXPECT_EQ(r.status, 0) << "run " << run << ": " << r.err;
    EXPECT_EQ(r.err, "") << "run " << run;
    EXPECT_EQ(r.out, want) << "run " << run;
  }
  // Twice in one session: the first run dropped what it made.
  const std::string script = readall(dir.file("script.sql"));
  writeall(dir.file("twice.sql"), script + script);
  const shellrun twice = engine.runkept(dir.file("twice.sql"));
  EXPECT_EQ(twice.status, 0) << twice.err;
  // Temporary tables end with their session, so the separate runs above cannot show that the
  // script drops its own. Here the second copy meets them in the same session.
  EXPECT_EQ(twice.out, want + want);
  // Nothing left behind, and the user's tables untouched.
  writeall(dir.file("left.sql"), dialect == "sqlite"
                                     ? "SELECT name FROM sqlite_master ORDER BY name;\n"
                                       "SELECT c1 FROM t1;\n"
                                     : "SELECT tablename FROM pg_tables WHERE schemaname NOT IN "
                                       "('pg_catalog', 'information_schema') ORDER BY 1;\n"
                                       "SELECT c1 FROM t1;\n");
  // The first three lines are the names of the user's tables in order and the last is the one row
  // of t1. Another table left behind would add a line, and a write to the user's t1 would change
  // the end.
  EXPECT_EQ(engine.runkept(dir.file("left.sql")).out, "c1\ns1\nt1\nmine\n");
}

// --- The engines' limits ---------------------------------------------------

TEST_P(sqlengines, rulesofmanyatomsstayflat) {
  const std::string& dialect = GetParam();
  REQUIRE_ENGINE(enginefor(dialect), whymissing(dialect));
  // All atoms are the same r(X), so h holds 2 and 3 whatever their number; only the size of the
  // script grows.
  const std::vector<std::string> databases = {manyatoms(450), manyatoms(5000)};
  const std::vector<scriptrun> runs = runsqls(*enginefor(dialect), databases);
  expectsame(runs[0], databases[0], "450 atoms");
  expectsame(runs[1], databases[1], "5000 atoms");
}

// A relation of `n` columns a1, a2, ... with one row.
std::string widerelation(const std::string& name, size_t n) {
  // For w and 3 this gives the header w(a1,a2,a3), the row 1,2,3 and an empty line. n must be at
  // least 1, because the closing parenthesis is written along with the last column.
  std::string schema = name + "(", row;
  for (size_t k = 1; k <= n; ++k) {
    schema += "a" + std::to_string(k) + (k < n ? "," : ")\n");
    row += std::to_string(k) + (k < n ? "," : "\n");
  }
  return schema + row + "\n";
}

TEST_P(sqlengines, columnsuptothelimitandnomore) {
  const std::string& dialect = GetParam();
  REQUIRE_ENGINE(enginefor(dialect), whymissing(dialect));
  // Taken from the dialect's own entry, so the test follows when a limit there changes.
  const size_t most = finddialect(dialect)->maxcolumns;
  expectsame(*enginefor(dialect), "\n" + widerelation("w", most), "the most columns");
  struct toowide {
    std::string what, database, relation;
    size_t columns;
  };
  // The fixed width of 2,001 must stay above the limit of both dialects, or the first case would
  // translate instead of being refused.
  const std::vector<toowide> cases = {
      {"2,001 columns read", "\n" + widerelation("w", 2001), "w", 2001},
      {"one column past the limit", "\n" + widerelation("w", most + 1), "w", most + 1},
  };
  for (const toowide& c : cases) {
    tempdir dir;
    writeall(dir.file("db"), c.database);
    const runresult r = runbinary({"--sql=" + dialect, dir.file("db")});
    EXPECT_EQ(r.status, exitfailure) << c.what;
    EXPECT_EQ(r.err, errsqlcolumns(c.relation, dialect, c.columns, most) + "\n") << c.what;
    // The refusal has to come before any of the script is printed, so that no partial script
    // reaches an engine.
    EXPECT_EQ(r.out, "") << c.what;
  }
}

// --- Random databases ------------------------------------------------------

// A database in the file format: a few relations over a few column names and
// values (bytes that sort unlike numbers, multibyte text), and rules with
// atoms on known and unknown relations, constants and comparisons. About one
// database in twenty has rows of another width, which are refused.
std::string randomdatabase(std::mt19937& g) {
  // Every choice draws from g, so one draw more or less changes all that is generated after it, in
  // this database and in the later ones.
  auto pick = [&](const std::vector<std::string>& from) { return from[g() % from.size()]; };
  // With r listed twice, half the relations are named r, which makes two relations of one name
  // common.
  const std::vector<std::string> names = {"r", "s", "t", "r"};
  const std::vector<std::string> cols = {"X", "Y", "Z"};
  const std::vector<std::string> values = {"1", "10", "9", "a", "Ab", "b", "\xc3\xa9", ";--", "\\"};
  const std::vector<std::string> vars = {"X", "Y", "Z", "W"};
  std::string rules;
  const int nrules = 1 + g() % 4;
  for (int i = 0; i < nrules; ++i) {
    std::string head = pick({"h", "g", "r", "s"}) + "(";
    // From none to three variables, drawn independently of the body, so a head may repeat a
    // variable or name one that the body lacks.
    const int nvars = g() % 4;
    for (int v = 0; v < nvars; ++v) head += std::string(v ? "," : "") + pick(vars);
    head += "):-";
    std::vector<std::string> items;
    const int natoms = g() % 4;
    for (int a = 0; a < natoms; ++a) {
      // No relation and no head is ever named u, so an atom on it reads a relation that does not
      // exist.
      std::string atom = pick({"r", "s", "t", "u"}) + "(";
      const int nargs = g() % 4;
      for (int k = 0; k < nargs; ++k) {
        atom += k ? "," : "";
        // Of five kinds, 0 gives a quoted constant, 1 a bare number, and the other three a
        // variable, so that atoms often share variables and join.
        const int kind = g() % 5;
        atom += kind == 0   ? std::string("'") + pick(values) + "'"
                : kind == 1 ? pick({"1", "9", "10"})
                            : pick(vars);
      }
      items.push_back(atom + ")");
    }
    const int nconds = g() % 3;
    for (int c = 0; c < nconds; ++c)
      items.push_back(pick(vars) + pick({"=", "<", ">", "!"}) + pick(values));
    // Mixes comparisons among the atoms, so a comparison may come before the atom that holds its
    // variable.
    std::shuffle(items.begin(), items.end(), g);
    std::string body;
    for (size_t k = 0; k < items.size(); ++k) body += (k ? "," : "") + items[k];
    // A period follows only when an atom comes last: X<9,r(X) gets one and r(X),X<9 does not, as
    // in the databases written by hand above. No value ends in a closing parenthesis, so the last
    // character tells the two apart.
    if (!items.empty() && items.back().back() == ')') body += ".";
    rules += head + body + "\n";
  }
  std::string relations;
  const bool ragged = g() % 20 == 0;  // every relation's last row one value too wide
  const int nrels = 1 + g() % 4;
  for (int i = 0; i < nrels; ++i) {
    // One relation in six has no columns, the others have one to three. Column names are drawn
    // with repetition, so r(X,X) can occur.
    const int ncols = g() % 6 == 0 ? 0 : 1 + g() % 3;
    std::string schema = pick(names) + "(";
    for (int c = 0; c < ncols; ++c) schema += std::string(c ? "," : "") + pick(cols);
    relations += schema + ")\n";
    if (ncols == 0) {
      relations += "\n\n";
      continue;
    }
    // Decided per column, so that the values of a column are either all quoted or all bare.
    std::vector<bool> quoted;
    for (int c = 0; c < ncols; ++c) quoted.push_back(g() % 2);
    const int nrows = 1 + g() % 5;
    for (int r = 0; r < nrows; ++r) {
      // With two columns and three rows in a ragged database, rows one and two have two values and
      // row three has three.
      const int width = ragged && r + 1 == nrows ? ncols + 1 : ncols;
      std::string line;
      for (int c = 0; c < width; ++c) {
        const std::string v = pick(values);
        // The test of c against ncols must come first: the extra value of a ragged row has no
        // entry in quoted and stays bare.
        line += (c ? "," : "") + (c < ncols && quoted[c] ? "'" + v + "'" : v);
      }
      relations += line + "\n";
    }
    relations += "\n";
  }
  return rules + "\n" + relations;
}

// The random databases come in slices, so that the shards of the test run
// them side by side; every slice draws the whole sequence and keeps its own.
constexpr int randomtotal = 150;
// Database i belongs to slice i % 5, so slice 2 runs numbers 2, 7, 12 and so on up to 147, which
// is 30 of the 150.
constexpr int randomslices = 5;

class sqlrandom : public ::testing::TestWithParam<std::tuple<std::string, int>> {};

TEST_P(sqlrandom, databasesagreewiththerun) {
  const auto& [dialect, slice] = GetParam();
  REQUIRE_ENGINE(enginefor(dialect), whymissing(dialect));
  // The fixed seed gives every slice and both dialects the same sequence, so together the slices
  // cover each database once per dialect and a failure can be repeated.
  std::mt19937 g(20261214);
  std::vector<std::string> databases;
  for (int i = 0; i < randomtotal; ++i) {
    // Generated even when another slice runs it, because skipping the call would leave g in a
    // different state for the databases after it.
    std::string db = randomdatabase(g);
    if (i % randomslices == slice) databases.push_back(std::move(db));
  }
  const std::vector<scriptrun> runs = runsqls(*enginefor(dialect), databases);
  int drawn = 0, translated = 0;
  for (size_t i = 0; i < databases.size(); ++i) {
    const std::string& db = databases[i];
    const scriptrun& r = runs[i];
    ++drawn;
    const std::string want = finallisting(db);
    if (r.translation.status == exitfailure) {
      // Rows of the wrong width are the only accepted reason for a refusal, so one for anything
      // else fails the test.
      EXPECT_NE(r.translation.err.find("values but the relation has"), std::string::npos)
          << r.translation.err;
      continue;
    }
    ++translated;
    // Stops at the first database that differs and prints it whole, so that it can be run by hand.
    ASSERT_EQ(r.translation.status, 0) << db;
    ASSERT_EQ(r.engine.status, 0) << r.engine.err << "\ndatabase:\n" << db;
    ASSERT_EQ(r.engine.out, want) << "database:\n" << db;
  }
  // At least four fifths must translate, written without division: of 30 drawn, 24 are enough.
  // Otherwise a program that refused nearly everything would pass.
  EXPECT_GE(translated * 10, drawn * 8) << translated << " of " << drawn << " translated";
  std::cout << "[ info     ] " << translated << " of " << drawn << " random databases translated\n";
}

// The end of Range is exclusive, so the slices are 0 to 4, which makes ten tests for the two
// dialects.
INSTANTIATE_TEST_SUITE_P(slices, sqlrandom,
                         ::testing::Combine(::testing::ValuesIn(dialects),
                                            ::testing::Range(0, randomslices)));

// --- Refusals and the command line -----------------------------------------

// The bytes of a string literal, NUL bytes included.
template <size_t n>
std::string bytes(const char (&s)[n]) {
  // The size n counts the NUL that ends the literal, hence n - 1. Building the string from the
  // pointer alone would stop at the first NUL inside. In a new case, do not put an octal digit
  // right after \0, as it would become part of the escape.
  return std::string(s, n - 1);
}

struct refusalcase {
  const char* what;
  std::string dialect;
  std::string database;
  std::string message;  // the one line on standard error, "" when it translates
};

// errsqlwidth takes the relation, the row counted from 1, the number of its values and the number
// of columns: rows 1,2 and 3,4,5 under r(a,b) give 2, 3 and 2. Trouble in a rule is reported under
// the name of its head, here h.
const std::vector<refusalcase> refusals = {
    {"a row with more values", "sqlite", "\nr(a,b)\n1,2\n3,4,5\n", errsqlwidth("r", 2, 3, 2)},
    {"a row with fewer values", "postgres", "\nr(a,b)\n1,2\n\ns(a)\n1\n2,3\n",
     errsqlwidth("s", 2, 2, 1)},
    {"a relation that reads as rowless", "sqlite", "\nr(a)\n\nx\n\n", errsqlwidth("r", 1, 0, 1)},
    {"a NUL byte in a value", "sqlite", bytes("\nr(a)\nx\0y\n"), errsqlnul("r")},
    {"a NUL byte in a column name", "postgres", bytes("\nr(a\0b)\n1\n"), errsqlnul("r")},
    {"a NUL byte in a rule's constant", "sqlite", bytes("h(X):-r(X,'\0').\n\nr(X,Y)\n1,2\n"),
     errsqlnul("h")},
    {"invalid UTF-8 in a value, for postgres", "postgres", "\nr(a)\n\xff\n",
     errsqlutf8("r", "postgres")},
    {"invalid UTF-8 in a value translates for sqlite", "sqlite", "\nr(a)\n\xff\n", ""},
    {"a comparison's variable cut from a multibyte character", "postgres", "h(X):-\xc3\xa9>1\n\n",
     errsqlutf8("h", "postgres")},
    {"an overlong encoding", "postgres", "\nr(a)\n\xc0\xaf\n", errsqlutf8("r", "postgres")},
    {"a surrogate", "postgres", "\nr(a)\n\xed\xa0\x80\n", errsqlutf8("r", "postgres")},
    {"a width outside the rules' reach is still refused", "sqlite",
     "h(X):-s(X).\n\nr(a)\n1,2\n\ns(X)\n1\n", errsqlwidth("r", 1, 2, 1)},
};

// Only the translation runs, so this test needs no engine and does not skip without one.
TEST(sqlrefusal, onelineonstandarderrorandnoscript) {
  for (const refusalcase& c : refusals) {
    tempdir dir;
    writeall(dir.file("db"), c.database);
    const runresult r = runbinary({"--sql=" + c.dialect, dir.file("db")});
    if (c.message.empty()) {
      EXPECT_EQ(r.status, 0) << c.what;
      EXPECT_EQ(r.err, "") << c.what;
      // An empty output would also have status 0 and no message, so the script itself must be
      // seen.
      EXPECT_NE(r.out, "") << c.what;
      continue;
    }
    EXPECT_EQ(r.status, exitfailure) << c.what;
    EXPECT_EQ(r.err, c.message + "\n") << c.what;
    EXPECT_EQ(r.out, "") << c.what;
  }
}

TEST(sqlcli, dialectandoperands) {
  tempdir dir;
  writeall(dir.file("db"), "\nr(a)\n1\n");
  const std::string db = dir.file("db");
  const std::string usage = std::string(sqlusageline) + "\n";
  struct clicase {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  // Dialect names are matched by case, and the option may follow the operand with its value as the
  // next argument. After "--" both paths are operands, which is one too many. The missing file has
  // no message here because only the start of it is checked below.
  const std::vector<clicase> cases = {
      {{"--sql=mysql", db}, exitusage, errsqldialect("mysql", "sqlite, postgres") + "\n"},
      {{"--sql=", db}, exitusage, errsqldialect("", "sqlite, postgres") + "\n"},
      {{"--sql=SQLite", db}, exitusage, errsqldialect("SQLite", "sqlite, postgres") + "\n"},
      {{"--sql=sqlite"}, exitusage, usage},
      {{"--sql=postgres", db, dir.file("out")}, exitusage, usage},
      {{"--sql=sqlite", dir.file("missing")}, exitfailure, ""},
      {{"--sql"}, exitusage, usage},
      {{"--sql=sqlite", "--", db, db}, exitusage, usage},
      {{"--sql=sqlite", db}, exitok, ""},
      {{db, "--sql", "sqlite"}, exitok, ""},
      {{"--sql=postgres", db}, exitok, ""},
  };
  for (const clicase& c : cases) {
    const runresult r = runbinary(c.args);
    const std::string shown = c.args[0] + (c.args.size() > 1 ? " ..." : "");
    EXPECT_EQ(r.status, c.status) << shown;
    // Searching backwards from position 0 can match only at the start, so the result is 0 exactly
    // when the message begins with this text.
    if (c.status == exitfailure)
      EXPECT_EQ(r.err.rfind("relrules: cannot read database file", 0), 0u) << shown;
    else
      EXPECT_EQ(r.err, c.err) << shown;
    // Output must be there exactly when the status is exitok: a refusal prints no script, and a
    // success prints one.
    EXPECT_EQ(r.out.empty(), c.status != exitok) << shown;
  }
  // The surplus operand of the usage case must not be taken as a file to write to.
  EXPECT_FALSE(fs::exists(dir.file("out")));
}

}  // namespace
}  // namespace relrules::test
