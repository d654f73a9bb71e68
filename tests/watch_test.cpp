// What watches a run: the --progress status line (its drawing, under a fake
// clock, then the binary under a pseudo-terminal and with standard error in
// a file) and the --profile file (its row counts against the printed
// relations of every case folder, a run past the budget, escaping).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "progress.h"
#include "tempfile.h"
#include "testutil.h"

namespace relrules::test {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

TEST(shortsize, table) {
  const std::pair<uint64_t, std::string> cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.0K"},
      {1536, "1.5K"},
      {1048576, "1.0M"},
      {uint64_t{5} << 30, "5.0G"},
      {uint64_t{3} << 40, "3.0T"},
  };
  for (const auto& [n, text] : cases) EXPECT_EQ(shortsize(n), text) << n;
}

// A progress line on an in-memory writer, its clock in the test's hand.
struct fakeprogress {
  double time = 0;
  writer out;
  progress p;
  explicit fakeprogress(bool terminal) : p(out, terminal, [this] { return time; }) {}
  // Lines written so far (plain output), or redraws (terminal).
  size_t draws() const {
    size_t n = 0;
    const std::string& t = out.text();
    for (size_t at = t.find("relrules: "); at != std::string::npos;
         at = t.find("relrules: ", at + 1))
      ++n;
    return n;
  }
};

// The tests' pattern helper, on which the line checks below rely: whole
// matches against matches inside, groups, and every match in turn.
TEST(pattern, matchessearchesandlistsgroups) {
  const pattern number("([0-9]+)( [a-z]+)?");
  EXPECT_TRUE(number.matches("12 ab"));
  EXPECT_TRUE(number.matches("7"));
  EXPECT_FALSE(number.matches("12 ab."));
  EXPECT_FALSE(number.matches("x12"));
  EXPECT_FALSE(number.matches(""));
  EXPECT_EQ(number.search("x 12 ab."), (std::vector<std::string>{"12 ab", "12", " ab"}));
  EXPECT_EQ(number.search("x 12."), (std::vector<std::string>{"12", "12", ""}));
  EXPECT_FALSE(number.search("none"));
  EXPECT_EQ(number.every("1 a, 22, 333 b", 1), (std::vector<std::string>{"1", "22", "333"}));
  EXPECT_EQ(pattern("^a").every("aaa", 0), (std::vector<std::string>{"a"}));
  EXPECT_EQ(pattern("x*").every("ab", 0), (std::vector<std::string>{"", "", ""}));
  EXPECT_TRUE(pattern("done\r\n$").search("a\r\ndone\r\n"));
  EXPECT_FALSE(pattern("done$").search("done\r\n"));
  EXPECT_THROW(pattern("("), std::invalid_argument);
}

TEST(progress, linesays) {
  fakeprogress f(false);
  f.p.reading(512, 2048, 7);
  EXPECT_TRUE(
      pattern(R"(reading: 512 B of 2\.0K \(25%\), 7 rows; temporary files: .* \(.* written\))")
          .matches(f.p.line()))
      << f.p.line();
  f.p.rulebegin(3, 10, "g(X):-r(X)");
  EXPECT_TRUE(f.p.line().starts_with("rule 3 of 10; temporary files: ")) << f.p.line();
  f.p.listing(4, 12);
  EXPECT_TRUE(f.p.line().starts_with("final listing: relation 4 of 12; ")) << f.p.line();
  f.p.finished(12);
  EXPECT_TRUE(f.p.line().starts_with("done: 12 relations listed; ")) << f.p.line();
}

// On a terminal the line is redrawn in place (carriage return, erase to the
// end of the line), at most ten times a second however often it is asked.
TEST(progress, terminalredrawsatmosttentimesasecond) {
  fakeprogress f(true);
  f.p.reading(0, 100, 0);
  for (int ms = 0; ms <= 2000; ms += 7) {  // the thread wakes far more often
    f.time = ms / 1000.0;
    f.p.reading(static_cast<uint64_t>(ms / 20), 100, static_cast<uint64_t>(ms));
    f.p.tick();
  }
  EXPECT_GE(f.draws(), 19u);
  EXPECT_LE(f.draws(), 21u);
  f.p.reading(100, 100, 2000);
  f.time += progress::kredraw;  // the next redraw shows the last state
  f.p.tick();
  EXPECT_EQ(f.out.text().find('\n'), std::string::npos) << "a redrawn line has no line end";
  EXPECT_TRUE(f.out.text().starts_with("\r\x1b[Krelrules: reading: "));
  // The last line drawn shows the last state.
  const std::string& t = f.out.text();
  EXPECT_NE(t.substr(t.rfind('\r')).find("reading: 100 B of 100 B (100%), 2000 rows"),
            std::string::npos)
      << t.substr(t.rfind('\r'));
  f.p.finished(3);
  EXPECT_TRUE(f.out.text().ends_with("\n"));
  EXPECT_NE(f.out.text().rfind("\r\x1b[Krelrules: done: 3 relations listed"), std::string::npos);
}

// Something else written to the terminal clears the line first and draws
// it again after.
TEST(progress, stepsasideforotherwrites) {
  fakeprogress f(true);
  f.p.rulebegin(1, 2, "r");
  const size_t before = f.out.text().size();
  f.p.stepaside();
  f.p.stepback();
  const std::string after = f.out.text().substr(before);
  EXPECT_TRUE(after.starts_with("\r\x1b[K\r\x1b[Krelrules: rule 1 of 2")) << after;
}

// Without a terminal: a line when a phase starts, and within a phase one
// line every five seconds.
TEST(progress, plainlinespacedbyphaseandtime) {
  fakeprogress f(false);
  f.p.reading(10, 100, 1);
  EXPECT_EQ(f.draws(), 1u);
  for (int s = 1; s <= 4; ++s) {
    f.time = s;
    f.p.reading(10 + s, 100, 1);
    f.p.tick();
  }
  EXPECT_EQ(f.draws(), 1u);
  f.time = 5.0;
  f.p.tick();
  EXPECT_EQ(f.draws(), 2u);
  f.time = 5.5;
  f.p.rulebegin(1, 1, "r");  // a new phase: a line at once
  EXPECT_EQ(f.draws(), 3u);
  f.p.finished(2);
  EXPECT_EQ(f.draws(), 4u);
  std::istringstream lines(f.out.text());
  for (std::string line; std::getline(lines, line);)
    EXPECT_TRUE(line.starts_with("relrules: ")) << line;
  EXPECT_TRUE(f.out.text().ends_with("\n"));
  EXPECT_EQ(f.out.text().find('\r'), std::string::npos);
}

std::vector<std::string> casenames() {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(RELRULES_CASES))
    if (entry.is_directory()) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The binary under `script`, which gives it a pseudo-terminal for standard
// output and standard error; what the terminal received.
std::string underterminal(const std::string& args) {
  const std::string command = "script -qfec \"" + std::string(RELRULES_BINARY) + " " + args +
                              "\" /dev/null </dev/null 2>&1";
  std::string text;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return text;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) text.append(buf, n);
  ::pclose(p);
  return text;
}

TEST(progress, redrawsunderapseudoterminal) {
  if (std::system("command -v script >/dev/null 2>&1") != 0) GTEST_SKIP() << "no script(1)";
  const fs::path dir = fs::path(RELRULES_CASES) / "eval-two-rules-same-head";
  tempdir work;
  const std::string out = work.file("out");
  const std::string seen = underterminal("--progress " + (dir / "input").string() + " " + out);
  // The run's own lines are there, each whole, and the status line was
  // drawn in place and left ended by the last state.
  EXPECT_NE(seen.find("h(X):-r(X,'a').\r\n"), std::string::npos) << seen;
  EXPECT_NE(seen.find("\r\x1b[Krelrules: "), std::string::npos) << seen;
  EXPECT_TRUE(
      pattern("\r\x1b\\[Krelrules: done: 4 relations listed; temporary files: [^\r\n]*\r\n$")
          .search(seen))
      << seen;
  EXPECT_EQ(readall(out), readall((dir / "expected_output").string()));
}

// With standard error in a file, plain lines; standard output, the output
// file and the status stay those of a run without the option, for every case.
TEST(progress, plainlinesleavetherunalone) {
  const pattern plain(
      "relrules: (reading: .* rows|rule [0-9]+ of [0-9]+|final listing: relation [0-9]+ of "
      "[0-9]+|done: [0-9]+ relations listed); temporary files: [^\n]* written\\)");
  for (const std::string& name : casenames()) {
    SCOPED_TRACE(name);
    const fs::path dir = fs::path(RELRULES_CASES) / name;
    tempdir work;
    const runresult r = runbinary({"--progress", (dir / "input").string(), work.file("out")});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, readall((dir / "expected_console").string()));
    EXPECT_EQ(readall(work.file("out")), readall((dir / "expected_output").string()));
    // The warnings of the run are still there, in order, between status lines.
    std::string warnings;
    std::istringstream lines(r.err);
    bool done = false;
    for (std::string line; std::getline(lines, line);) {
      if (plain.matches(line)) {
        EXPECT_FALSE(done) << "a line after the last: " << line;
        done = line.starts_with("relrules: done: ");
      } else {
        warnings += line + "\n";
      }
    }
    EXPECT_TRUE(done) << r.err;
    EXPECT_EQ(warnings, readall((dir / "expected_stderr").string()));
  }
}

// The objects of a profile file, each line parsed (which also checks that it
// is valid UTF-8).
std::vector<json> profileof(const std::string& path) {
  std::vector<json> objects;
  std::istringstream lines(readall(path));
  for (std::string line; std::getline(lines, line);) objects.push_back(json::parse(line));
  return objects;
}

// The relations of an output file, in order, as the number of rows each
// printing has. A relation is its header line, its rows and an empty line,
// but for two forms that print empty lines of their own: a relation without
// columns is "name(" alone, then one empty line per row (it has one at
// most); a row whose line is empty sorts first, so it is an empty line right
// after the header followed by the relation's end (the case folders have no
// such row with others after it).
std::vector<size_t> printedcounts(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::vector<size_t> counts;
  size_t i = 0;
  while (i < lines.size()) {
    const std::string& header = lines[i++];
    size_t n = 0;
    if (!header.ends_with(")")) {
      for (; i < lines.size() && lines[i].empty(); ++i) ++n;
    } else {
      if (i + 1 < lines.size() && lines[i].empty() && lines[i + 1].empty()) {
        n = 1;
        ++i;
      }
      for (; i < lines.size() && !lines[i].empty(); ++i) ++n;
      ++i;  // the empty line that ends it
    }
    counts.push_back(n);
  }
  return counts;
}

// Checks the steps of rule object `o` against each other and against
// `rows(r)`, the rows relation r (from 1) holds when the rule starts: a step
// reads all of its relation, a join both sides' results (the left's alone
// when a rewrite took it out, which then passes them on), a product makes
// every pair (in memory), and the merge takes the last result's rows.
void checksteps(const json& o, const std::function<size_t(size_t)>& rows) {
  const json& steps = o["steps"];
  ASSERT_FALSE(steps.empty());
  const bool inmemory = o["temp_bytes_written"] == 0 && o["temp_bytes_read"] == 0;
  std::vector<size_t> out;
  for (const json& s : steps) {
    SCOPED_TRACE("rule " + o["rule"].dump() + " " + s.dump());
    EXPECT_EQ(s["step"], out.size() + 1);
    const std::string kind = s["kind"], what = s["what"];
    const size_t in = s["rows_in"], made = s["rows_out"];
    const bool removed = s["removed"];
    const bool reads = kind == "constant" || kind == "condition" || kind == "head";
    if (reads && s.contains("relation") && !removed) {
      EXPECT_EQ(in, rows(s["relation"]));
    }
    if (kind == "join" || kind == "semi-join" || kind == "product") {
      const auto m = pattern("of steps ([0-9]+) and ([0-9]+)").search(what);
      ASSERT_TRUE(m) << what;
      const size_t left = out.at(std::stoul(m->at(1)) - 1),
                   right = out.at(std::stoul(m->at(2)) - 1);
      EXPECT_EQ(in, removed ? left : left + right);
      if (removed) {
        EXPECT_EQ(made, left);
      } else if (kind == "product") {
        // Sides in temporary files are joined with their repeats dropped.
        if (inmemory) {
          EXPECT_EQ(made, left * right);
        } else {
          EXPECT_LE(made, left * right);
        }
      } else if (kind == "semi-join") {
        EXPECT_LE(made, left);
      }
    }
    if (kind == "one-row") {
      EXPECT_EQ(made, removed ? 0u : 1u);
    }
    if (kind == "merge") {
      EXPECT_EQ(in, out.empty() ? 0u : out.back());
      EXPECT_EQ(made, what.find("no rows added") == std::string::npos ? in : 0u);
      // A new relation's rows, repeats removed, are at most the rows merged.
      if (!o["added"]) {
        EXPECT_LE(size_t(o["rows"]), made);
      }
    }
    // Nothing in temporary files: every row read or made is held in memory.
    if (inmemory) {
      const size_t held = kind == "merge" ? in : removed ? made : in + made;
      EXPECT_EQ(s["peak_rows"], held);
    }
    out.push_back(made);
  }
  EXPECT_EQ(steps.back()["kind"], "merge");
}

// Checks a profile against the output file of the same run: one object per
// rule in order between a run object and totals, and each rule's row count
// that of the relation it went to as the final listing prints it (for the
// last rule that touched it) or as the next rule into it found it.
void checkprofile(const std::vector<json>& objects, const std::string& output, size_t rules) {
  ASSERT_EQ(objects.size(), rules + 2);
  EXPECT_EQ(objects.front()["type"], "run");
  EXPECT_EQ(objects.front()["format"], 1);
  const json& totals = objects.back();
  ASSERT_EQ(totals["type"], "totals");
  EXPECT_EQ(totals["rules"], rules);
  const std::vector<size_t> printed = printedcounts(output);
  const size_t listed = totals["relations"];
  ASSERT_GE(printed.size(), listed);
  const size_t read = printed.size() - listed;  // relations printed as read
  std::vector<size_t> last(listed + 1, 0);
  std::vector<json> state(listed + 1);
  for (size_t i = 1; i <= rules; ++i) {
    const json& o = objects[i];
    EXPECT_EQ(o["type"], "rule");
    EXPECT_EQ(o["rule"], i);
    if (!o["parsed"]) {
      EXPECT_TRUE(o["steps"].empty());
      continue;
    }
    checksteps(o, [&](size_t r) -> size_t {  // rows of relation r now
      return last[r] != 0 ? size_t(state[r]["rows"]) : printed[r - 1];
    });
    const size_t rel = o["relation"];
    ASSERT_GE(rel, 1u);
    ASSERT_LE(rel, listed);
    // What the rule started from: the last rule's count, or the relation as read.
    if (last[rel] != 0) {
      EXPECT_EQ(o["rows_before"], state[rel]["rows"]) << "rule " << i;
    } else if (o["added"] && rel <= read) {
      EXPECT_EQ(o["rows_before"], printed[rel - 1]) << "rule " << i;
    }
    last[rel] = i;
    state[rel] = o;
  }
  for (size_t rel = 1; rel <= listed; ++rel) {
    if (last[rel] != 0) {
      EXPECT_EQ(state[rel]["rows"], printed[read + rel - 1])
          << "relation " << rel << " after rule " << last[rel];
    }
  }
}

size_t rulecount(const std::string& database) {
  size_t n = 0;
  std::istringstream lines(database);
  for (std::string line; std::getline(lines, line) && !line.empty();) ++n;
  return n;
}

TEST(profile, rowcountsarethoseprintedforeverycase) {
  for (const std::string& name : casenames()) {
    SCOPED_TRACE(name);
    const fs::path dir = fs::path(RELRULES_CASES) / name;
    tempdir work;
    const runresult r =
        runbinary({"--profile", work.file("p.jsonl"), (dir / "input").string(), work.file("out")});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, readall((dir / "expected_console").string()));
    EXPECT_EQ(r.err, readall((dir / "expected_stderr").string()));
    const std::string output = readall(work.file("out"));
    EXPECT_EQ(output, readall((dir / "expected_output").string()));
    checkprofile(profileof(work.file("p.jsonl")), output,
                 rulecount(readall((dir / "input").string())));
  }
}

// Past the budget the counts come from a merge of temporary files; the run
// says how many bytes went there.
TEST(profile, countsrelationsintemporaryfiles) {
  std::string db =
      "g(X):-r(X,Y).\nh(X,Y):-r(X,Y),X>'5'\ng(Y):-r(X,Y).\nk(X,Z):-r(X,Y),s(Y,Z).\n\n"
      "r(X,Y)\n";
  for (int i = 0; i < 40000; ++i)
    db += "'" + std::to_string(i % 7919) + "','" + std::to_string(i % 523) + "'\n";
  db += "\ns(Y,Z)\n";
  for (int i = 0; i < 600; ++i)
    db += "'" + std::to_string(i) + "','z" + std::to_string(i % 3) + "'\n";
  tempdir work;
  writeall(work.file("db"), db);
  const runresult r = runbinary(
      {"--memory", "64K", "--profile", work.file("p.jsonl"), work.file("db"), work.file("out")});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<json> objects = profileof(work.file("p.jsonl"));
  checkprofile(objects, readall(work.file("out")), 4);
  EXPECT_GT(objects.back()["temp_bytes_written"].get<uint64_t>(), 0u);
  EXPECT_GT(objects.back()["temp_bytes_read"].get<uint64_t>(), 0u);
  EXPECT_EQ(objects.back()["rows_read"], 40600);
  // The steps' bytes are the rule's, within the rule's own.
  for (const json& o : objects) {
    if (o["type"] != "rule") continue;
    uint64_t written = 0;
    for (const json& s : o["steps"]) written += s["temp_bytes_written"].get<uint64_t>();
    EXPECT_LE(written, o["temp_bytes_written"].get<uint64_t>());
    EXPECT_GT(written, 0u) << o.dump();
  }
  EXPECT_EQ(objects.front()["memory_budget"], 65536);
}

// Bytes of the file that are not valid UTF-8 are escaped as in warnings;
// valid UTF-8 is kept.
TEST(profile, escapesinvalidutf8) {
  tempdir work;
  writeall(work.file("db"), "g\xff(X):-r(X),X>'\xc3\xa9'\n\nr(X)\n'\xc3\xa9'\n");
  const runresult r =
      runbinary({"--profile", work.file("p.jsonl"), work.file("db"), work.file("out")});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string text = readall(work.file("p.jsonl"));
  EXPECT_EQ(text.find('\xff'), std::string::npos);
  const std::vector<json> objects = profileof(work.file("p.jsonl"));  // throws on invalid UTF-8
  ASSERT_EQ(objects.size(), 3u);
  EXPECT_EQ(objects[1]["text"], "g\\xff(X):-r(X),X>'\xc3\xa9'");
  EXPECT_EQ(objects[1]["head"], "g\\xff");
  EXPECT_EQ(objects[1]["rows"], 1);
}

// A profile file that cannot be written stops the run before it starts.
TEST(profile, unwritablefile) {
  tempdir work;
  writeall(work.file("db"), "g(X):-r(X)\n\nr(X)\n1\n");
  const std::string bad = work.file("no/such/dir/p.jsonl");
  const runresult r = runbinary({"--profile", bad, work.file("db"), work.file("out")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "relrules: cannot write profile file '" + bad + "': No such file or directory\n");
  EXPECT_EQ(r.out, "");
}

}  // namespace
}  // namespace relrules::test
