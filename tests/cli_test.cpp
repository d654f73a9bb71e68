// The command-line parser alone: what each argument list asks for. The
// end-to-end tests run the same lists through the binary.
#include "cli.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "messages.h"
#include "relations.h"

namespace relrules {
namespace {

using test::namelist;
using test::tonames;

// A row of the table below; `args` a literal list (see namelist).
struct parsecase {
  namelist args;
  task what;
  std::string_view database;  // for task::run
  std::string_view output;
  std::string complaint;  // for task::refuse
};

std::string unknown(const std::string& option) {
  return "relrules: unknown option '" + option + "' (see relrules --help)";
}

TEST(parseargs, table) {
  const std::string usage(usageline);
  const parsecase cases[] = {
      {{"db", "out"}, task::run, "db", "out", ""},
      {{}, task::refuse, "", "", usage},
      {{"db"}, task::refuse, "", "", usage},
      {{"db", "out", "third"}, task::refuse, "", "", usage},
      {{"a", "b", "c", "d"}, task::refuse, "", "", usage},
      // "-" and the empty string are paths.
      {{"-", "-"}, task::run, "-", "-", ""},
      {{"", "out"}, task::run, "", "out", ""},
      // "--" ends the options, once: a second "--" is an operand.
      {{"--", "-q", "--help"}, task::run, "-q", "--help", ""},
      {{"db", "--", "-out"}, task::run, "db", "-out", ""},
      {{"--", "db", "--"}, task::run, "db", "--", ""},
      {{"--", "--", "x"}, task::run, "--", "x", ""},
      {{"db", "--", "--help", "out"}, task::refuse, "", "", usage},
      // --help, -h and --version anywhere before "--", operands or not.
      {{"--help"}, task::help, "", "", ""},
      {{"-h"}, task::help, "", "", ""},
      {{"db", "out", "-h"}, task::help, "", "", ""},
      {{"db", "--help", "out", "extra"}, task::help, "", "", ""},
      {{"--version"}, task::version, "", "", ""},
      {{"db", "out", "--version"}, task::version, "", "", ""},
      {{"db", "--version", "--", "--help"}, task::version, "", "", ""},
      // The first of them decides.
      {{"--version", "--help"}, task::version, "", "", ""},
      {{"-h", "--version"}, task::help, "", "", ""},
      {{"-hq"}, task::help, "", "", ""},
      {{"-q", "--help"}, task::refuse, "", "", unknown("-q")},
      {{"--help", "-q"}, task::help, "", "", ""},
      // Unknown options are named as written, a long one up to its '='.
      {{"-q", "db", "out"}, task::refuse, "", "", unknown("-q")},
      {{"db", "out", "-q"}, task::refuse, "", "", unknown("-q")},
      {{"-qh", "db", "out"}, task::refuse, "", "", unknown("-qh")},
      {{"-V"}, task::refuse, "", "", unknown("-V")},
      {{"--frob", "db", "out"}, task::refuse, "", "", unknown("--frob")},
      {{"--frob=1", "db", "out"}, task::refuse, "", "", unknown("--frob")},
      {{"--frob=", "db", "out"}, task::refuse, "", "", unknown("--frob")},
      {{"---help"}, task::refuse, "", "", unknown("---help")},
      {{"--=1"}, task::refuse, "", "", unknown("--=1")},
      // Abbreviations of long options are not taken.
      {{"--hel"}, task::refuse, "", "", unknown("--hel")},
      {{"--vers", "db", "out"}, task::refuse, "", "", unknown("--vers")},
      {{"--hel=1"}, task::refuse, "", "", unknown("--hel")},
      // A value given to an option that takes none.
      {{"--help=1"}, task::refuse, "", "", erroptionvalue("--help")},
      {{"db", "out", "--version="}, task::refuse, "", "", erroptionvalue("--version")},
      // --check takes the database alone, before or after it.
      {{"--check", "db"}, task::check, "db", "", ""},
      {{"db", "--check"}, task::check, "db", "", ""},
      {{"--check", "--", "-db"}, task::check, "-db", "", ""},
      {{"--check"}, task::refuse, "", "", std::string(usagecheck)},
      {{"--check", "db", "out"}, task::refuse, "", "", std::string(usagecheck)},
      {{"--check", "--help"}, task::help, "", "", ""},
      {{"--check=1", "db"}, task::refuse, "", "", erroptionvalue("--check")},
      {{"--chec", "db"}, task::refuse, "", "", unknown("--chec")},
      // --sql takes its dialect after "=" or as the next argument; a next
      // argument that names no dialect is taken for a missing one.
      {{"--sql=sqlite", "db"}, task::sql, "db", "", ""},
      {{"db", "--sql", "postgres"}, task::sql, "db", "", ""},
      {{"--sql", "db.db"}, task::refuse, "", "", std::string(sqlusageline)},
      {{"db.db", "--sql"}, task::refuse, "", "", std::string(sqlusageline)},
      {{"--sql=db.db", "x"}, task::refuse, "", "", errsqldialect("db.db", dialectnames())},
      {{"--sql=", "x"}, task::refuse, "", "", errsqldialect("", dialectnames())},
      {{"--sql=sqlite"}, task::refuse, "", "", std::string(sqlusageline)},
      // --explain likewise, and it excludes the other modes.
      {{"--explain", "db"}, task::explain, "db", "", ""},
      {{"db", "--explain"}, task::explain, "db", "", ""},
      {{"--explain", "--", "-db"}, task::explain, "-db", "", ""},
      {{"--explain"}, task::refuse, "", "", std::string(usageexplain)},
      {{"--explain", "db", "out"}, task::refuse, "", "", std::string(usageexplain)},
      {{"--explain=1", "db"}, task::refuse, "", "", erroptionvalue("--explain")},
      {{"--explain", "--check", "db"}, task::refuse, "", "", std::string(usageline)},
      {{"--sql=sqlite", "--explain", "db"}, task::refuse, "", "", std::string(usageline)},
  };
  for (const parsecase& c : cases) {
    std::string shown;
    for (std::string_view a : c.args) shown += " [" + std::string(a) + "]";
    SCOPED_TRACE("arguments:" + shown);
    const commandline got = parseargs(tonames(c.args));
    EXPECT_EQ(got.what, c.what);
    EXPECT_EQ(got.database, c.database);
    EXPECT_EQ(got.output, c.output);
    EXPECT_EQ(got.complaint, c.complaint);
    EXPECT_EQ(got.status, c.what == task::refuse ? exitusage : exitok);
  }
}

// Parses `args`: with a `complaint`, a refusal with exactly that line and
// status 2; without, a run, which `check` looks at.
void expectparse(const std::vector<std::string>& args, const std::string& complaint,
                 const std::function<void(const commandline&)>& check) {
  std::string shown;
  for (const std::string& a : args) shown += " [" + a + "]";
  SCOPED_TRACE("arguments:" + shown);
  const commandline got = parseargs(args);
  EXPECT_EQ(got.complaint, complaint);
  if (complaint.empty()) {
    EXPECT_EQ(got.what, task::run);
    check(got);
  } else {
    EXPECT_EQ(got.what, task::refuse);
    EXPECT_EQ(got.status, exitusage);
  }
}

TEST(parseargs, threads) {
  struct tc {
    std::vector<std::string> args;
    unsigned threads;       // when the parse succeeds
    std::string complaint;  // otherwise
  };
  const tc cases[] = {
      {{"db", "out"}, availablecpus(), ""},  // not given: every CPU the process may use
      {{"--threads", "1", "db", "out"}, 1, ""},
      {{"db", "--threads=2", "out"}, 2, ""},
      {{"db", "out", "--threads", "4294967295"}, 4294967295u, ""},
      {{"--threads", "0", "db", "out"}, 0, errthreads("0")},
      {{"--threads", "-1", "db", "out"}, 0, errthreads("-1")},
      {{"--threads", "+2", "db", "out"}, 0, errthreads("+2")},
      {{"--threads", "2x", "db", "out"}, 0, errthreads("2x")},
      {{"--threads", " 2", "db", "out"}, 0, errthreads(" 2")},
      {{"--threads=", "db", "out"}, 0, errthreads("")},
      {{"--threads", "4294967296", "db", "out"}, 0, errthreads("4294967296")},
      {{"db", "out", "--threads"}, 0, errneedsvalue("--threads")},
      // The value is the next argument, whatever it looks like.
      {{"--threads", "db", "out"}, 0, errthreads("db")},
  };
  for (const tc& c : cases)
    expectparse(c.args, c.complaint,
                [&](const commandline& got) { EXPECT_EQ(got.settings.threads, c.threads); });
}

TEST(parseargs, memoryandtmpdir) {
  struct tc {
    std::vector<std::string> args;
    uint64_t memory;        // when the parse succeeds
    std::string complaint;  // otherwise
  };
  const uint64_t k = 1024;
  const tc cases[] = {
      {{"db", "out"}, defaultbudget(), ""},
      {{"--memory", "65536", "db", "out"}, 64 * k, ""},
      {{"--memory=64K", "db", "out"}, 64 * k, ""},
      {{"--memory", "64k", "db", "out"}, 64 * k, ""},
      {{"--memory", "3M", "db", "out"}, 3 * k * k, ""},
      {{"--memory", "2g", "db", "out"}, 2 * k * k * k, ""},
      {{"--memory", "17179869184", "db", "out"}, 16 * k * k * k, ""},
      {{"--memory", "65535", "db", "out"}, 0, errmemory("65535")},
      {{"--memory", "63K", "db", "out"}, 0, errmemory("63K")},
      {{"--memory", "0", "db", "out"}, 0, errmemory("0")},
      {{"--memory", "", "db", "out"}, 0, errmemory("")},
      {{"--memory", "K", "db", "out"}, 0, errmemory("K")},
      {{"--memory", "1T", "db", "out"}, 0, errmemory("1T")},
      {{"--memory", "1.5M", "db", "out"}, 0, errmemory("1.5M")},
      {{"--memory", "-1M", "db", "out"}, 0, errmemory("-1M")},
      {{"--memory", "64KB", "db", "out"}, 0, errmemory("64KB")},
      {{"--memory", "99999999999999999999", "db", "out"}, 0, errmemory("99999999999999999999")},
      {{"--memory", "17179869184G", "db", "out"}, 0, errmemory("17179869184G")},
      {{"db", "out", "--memory"}, 0, errneedsvalue("--memory")},
  };
  for (const tc& c : cases)
    expectparse(c.args, c.complaint,
                [&](const commandline& got) { EXPECT_EQ(got.settings.memory, c.memory); });
  EXPECT_EQ(parseargs({"--tmpdir", "/var/x y", "db", "out"}).settings.tmpdir, "/var/x y");
  EXPECT_EQ(parseargs({"--tmpdir=", "db", "out"}).settings.tmpdir, "");
  EXPECT_EQ(parseargs({"db", "out", "--tmpdir"}).complaint, errneedsvalue("--tmpdir"));
}

// --temp-limit reads sizes as --memory does; 0 stands for the default.
TEST(parseargs, templimit) {
  struct tc {
    std::vector<std::string> args;
    uint64_t limit;         // when the parse succeeds
    std::string complaint;  // otherwise
  };
  const tc cases[] = {
      {{"db", "out"}, 0, ""},
      {{"--temp-limit", "1M", "db", "out"}, uint64_t{1} << 20, ""},
      {{"db", "out", "--temp-limit=70000"}, 70000, ""},
      {{"--temp-limit", "1k", "db", "out"}, 0, errtemplimitsize("1k")},
      {{"--temp-limit", "lots", "db", "out"}, 0, errtemplimitsize("lots")},
      {{"db", "out", "--temp-limit"}, 0, errneedsvalue("--temp-limit")},
  };
  for (const tc& c : cases)
    expectparse(c.args, c.complaint,
                [&](const commandline& got) { EXPECT_EQ(got.settings.templimit, c.limit); });
}

// --sql, --check and --explain read no setting of a run: one given with them is
// refused, never ignored.
TEST(parseargs, runsettingswithsqlorcheckarerefused) {
  struct tc {
    std::vector<std::string> args;
    std::string complaint;
  };
  const tc cases[] = {
      {{"--sql=sqlite", "--memory", "64M", "db"}, errrunonly("--memory", "--sql")},
      {{"--threads=2", "--sql", "postgres", "db"}, errrunonly("--threads", "--sql")},
      {{"db", "--check", "--tmpdir", "/x"}, errrunonly("--tmpdir", "--check")},
      {{"--check", "db", "--temp-limit", "1M", "--threads", "3"},
       errrunonly("--temp-limit", "--check")},
      {{"--explain", "--threads", "2", "db"}, errrunonly("--threads", "--explain")},
      {{"db", "--memory=64M", "--explain"}, errrunonly("--memory", "--explain")},
      {{"--explain", "db", "--profile", "p"}, errrunonly("--profile", "--explain")},
  };
  for (const tc& c : cases) {
    const commandline got = parseargs(c.args);
    EXPECT_EQ(got.what, task::refuse);
    EXPECT_EQ(got.status, exitusage);
    EXPECT_EQ(got.complaint, c.complaint);
  }
}

TEST(budget, sizetextreadsback) {
  for (const uint64_t n : {uint64_t{65536}, uint64_t{70000}, uint64_t{3} << 20, uint64_t{5} << 30,
                           (uint64_t{1} << 20) + 1024}) {
    EXPECT_EQ(parsesize(sizetext(n)), n) << sizetext(n);
  }
  EXPECT_EQ(sizetext(uint64_t{1} << 20), "1M");
  EXPECT_EQ(sizetext(1536 * 1024), "1536K");
}

// --progress and --profile watch a run; --profile-html turns a profile into
// a page. Neither watcher goes with --check, --sql or --profile-html, which
// exclude each other.
TEST(parseargs, progressprofileandreport) {
  const std::string usage(usageline);
  const std::string report(usagereport);
  struct tc {
    std::vector<std::string> args;
    task what;
    bool progress = false;
    std::string profile, database, output, complaint;
  };
  const tc cases[] = {
      {{"--progress", "db", "out"}, task::run, true, "", "db", "out", ""},
      {{"db", "out", "--profile", "p.jsonl"}, task::run, false, "p.jsonl", "db", "out", ""},
      {{"--profile=p", "--progress", "db", "out"}, task::run, true, "p", "db", "out", ""},
      {{"--profile-html", "p.jsonl", "r.html"}, task::report, false, "", "p.jsonl", "r.html", ""},
      {{"p.jsonl", "r.html", "--profile-html"}, task::report, false, "", "p.jsonl", "r.html", ""},
      {{"db", "out", "--profile"}, task::refuse, false, "", "", "", errneedsvalue("--profile")},
      {{"--profile=", "db", "out"}, task::refuse, false, "", "", "", errneedsvalue("--profile")},
      {{"--progress=1", "db", "out"},
       task::refuse,
       false,
       "",
       "",
       "",
       erroptionvalue("--progress")},
      {{"--profile-html", "p.jsonl"}, task::refuse, false, "", "", "", report},
      {{"--profile-html", "a", "b", "c"}, task::refuse, false, "", "", "", report},
      {{"--check", "--progress", "db"},
       task::refuse,
       false,
       "",
       "",
       "",
       errrunonly("--progress", "--check")},
      {{"--sql=sqlite", "--profile", "p", "db"},
       task::refuse,
       false,
       "",
       "",
       "",
       errrunonly("--profile", "--sql")},
      {{"--profile-html", "--progress", "p", "r"},
       task::refuse,
       false,
       "",
       "",
       "",
       errrunonly("--progress", "--profile-html")},
      {{"--memory", "1M", "--profile-html", "p", "r"},
       task::refuse,
       false,
       "",
       "",
       "",
       errrunonly("--memory", "--profile-html")},
      {{"--profile-html", "--check", "p"}, task::refuse, false, "", "", "", usage},
      {{"--prof", "p", "db", "out"}, task::refuse, false, "", "", "", unknown("--prof")},
  };
  for (const tc& c : cases) {
    std::string shown;
    for (const std::string& a : c.args) shown += " [" + a + "]";
    SCOPED_TRACE("arguments:" + shown);
    const commandline got = parseargs(c.args);
    EXPECT_EQ(got.what, c.what);
    EXPECT_EQ(got.complaint, c.complaint);
    if (c.what == task::refuse) continue;
    EXPECT_EQ(got.progress, c.progress);
    EXPECT_EQ(got.profile, c.profile);
    EXPECT_EQ(got.database, c.database);
    EXPECT_EQ(got.output, c.output);
  }
}

TEST(budget, defaults) {
  // Half of memory, at least the smallest budget.
  EXPECT_GE(defaultbudget(), kminbudget);
  const char* saved = std::getenv("TMPDIR");
  const std::string keep = saved ? saved : "";
  ::setenv("TMPDIR", "/some/where", 1);
  EXPECT_EQ(defaulttmpdir(), "/some/where");
  ::setenv("TMPDIR", "", 1);
  EXPECT_EQ(defaulttmpdir(), "/tmp");
  ::unsetenv("TMPDIR");
  EXPECT_EQ(defaulttmpdir(), "/tmp");
  if (saved) ::setenv("TMPDIR", keep.c_str(), 1);
}

// getopt keeps its state in globals; each parse must start afresh, also
// after one that stopped in the middle of the arguments or of a group of
// short options.
TEST(parseargs, eachparsestartsafresh) {
  EXPECT_EQ(parseargs({"-qh", "a"}).complaint, unknown("-qh"));
  EXPECT_EQ(parseargs({"--help", "a", "b"}).what, task::help);
  const commandline c = parseargs({"x", "y"});
  EXPECT_EQ(c.what, task::run);
  EXPECT_EQ(c.database, "x");
  EXPECT_EQ(c.output, "y");
  EXPECT_EQ(parseargs({"-xq"}).complaint, unknown("-xq"));
}

// Options may follow the operands even where the environment asks getopt to
// stop at the first operand.
TEST(parseargs, optionsafteroperandsunderposixlycorrect) {
  ::setenv("POSIXLY_CORRECT", "1", 1);
  const commandline help = parseargs({"db", "out", "--help"});
  const commandline bad = parseargs({"db", "-q", "out"});
  ::unsetenv("POSIXLY_CORRECT");
  EXPECT_EQ(help.what, task::help);
  EXPECT_EQ(bad.complaint, unknown("-q"));
}

// --help's option lines: every description starts in one column, its
// continuation lines too, each option of the parser is listed, and no line
// is wider than a terminal of 80 columns.
TEST(help, optioncolumnisaligned) {
  const std::string text = helptext();
  const size_t options = text.find("\nOptions:\n");
  ASSERT_NE(options, std::string::npos);
  std::vector<std::string> lines;
  for (size_t at = 0; at < text.size();) {
    const size_t nl = text.find('\n', at);
    lines.push_back(text.substr(at, nl - at));
    at = nl == std::string::npos ? text.size() : nl + 1;
  }
  size_t descriptions = std::string::npos;
  std::string listed;
  bool inside = false;
  for (const std::string& line : lines) {
    EXPECT_LE(line.size(), 80u) << line;
    if (line == "Options:") {
      inside = true;
      continue;
    }
    if (!inside) continue;
    const size_t start = line.find_first_not_of(' ');
    ASSERT_NE(start, std::string::npos) << "empty line among the options";
    if (line[start] == '-') {
      const size_t gap = line.find("  ", start);
      ASSERT_NE(gap, std::string::npos) << line;
      listed += line.substr(start, gap - start) + " ";
      const size_t column = line.find_first_not_of(' ', gap);
      if (descriptions == std::string::npos) descriptions = column;
      EXPECT_EQ(column, descriptions) << line;
    } else {
      EXPECT_EQ(start, descriptions) << line;
    }
  }
  for (const std::string option :
       {"--check", "--help", "--version", "--threads", "--memory", "--tmpdir", "--temp-limit",
        "--sql", "--progress", "--profile ", "--profile-html"})
    EXPECT_NE(listed.find(option), std::string::npos) << option << " is not listed";
}

}  // namespace
}  // namespace relrules
