// The HTML report of a profile: what reportpage refuses, and the page as a
// real browser renders it (headless Chromium, the DOM after its scripts
// ran). Without Chromium the browser tests skip, except in CI (CI=true),
// where they fail. Each page's screenshot is kept in the build directory.
#include "report.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "testutil.h"

namespace relrules::test {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

const std::string runline = R"({"type":"run","format":1,"database":"d"})";

TEST(reportpage, refuseswhatisnotaprofile) {
  struct tc {
    std::string profile;
    size_t line;
    std::string reason;
  };
  const tc cases[] = {
      {"", 1, "no object of type \"run\""},
      {"\n\n", 3, "no object of type \"run\""},
      {"not json\n", 1, "not a JSON object"},
      {"[1,2]\n", 1, "not a JSON object"},
      {runline + "\n{\"rule\":1}\n", 2, "no \"type\" of the object"},
      {R"({"type":"rule","rule":1,"text":"x","wall_seconds":0})", 1,
       "the first object is not of type \"run\""},
      {runline + "\n\n" + R"({"type":"rule","rule":1,"text":"x"})", 3,
       "a rule object needs \"rule\", \"text\" and \"wall_seconds\""},
      {runline + "\n" + R"({"type":"rule","rule":"1","text":"x","wall_seconds":0})", 2,
       "a rule object needs \"rule\", \"text\" and \"wall_seconds\""},
      {runline + "\n{\"type\":\"rule\",\"rule\":1,", 2, "not a JSON object"},  // cut off
  };
  for (const tc& c : cases) {
    SCOPED_TRACE(c.profile);
    const reportresult r = reportpage(c.profile);
    EXPECT_EQ(r.page, "");
    EXPECT_EQ(r.badline, c.line);
    EXPECT_EQ(r.reason, c.reason);
  }
}

// The objects go into the page as data: nothing in a rule's text can end
// the script that holds them, and the page loads nothing from elsewhere.
TEST(reportpage, keepsthedatainsideitsscript) {
  const std::string profile =
      runline + "\n" +
      R"({"type":"rule","rule":1,"line":1,"text":"g(X):-r(X),X>'</script><img src=http://x/>'","wall_seconds":0.5})" +
      "\n";
  const reportresult r = reportpage(profile);
  ASSERT_NE(r.page, "");
  const std::string& page = r.page;
  size_t ends = 0;
  for (size_t at = page.find("</script>"); at != std::string::npos;
       at = page.find("</script>", at + 1))
    ++ends;
  EXPECT_EQ(ends, 2u);  // the data's and the code's
  EXPECT_EQ(page.find("<img"), std::string::npos);
  EXPECT_NE(page.find("default-src 'none'"), std::string::npos);
  EXPECT_EQ(page.find("src=\"http"), std::string::npos);
  EXPECT_EQ(page.find("href=\"http"), std::string::npos);
}

// The command's failures: one line, status 1, and no report left behind.
TEST(reportcommand, failures) {
  tempdir work;
  const std::string bad = work.file("bad.jsonl"), good = work.file("good.jsonl");
  writeall(bad, runline + "\nnot json\n");
  writeall(good, runline + "\n");
  const std::string missing = work.file("missing.jsonl"), report = work.file("r.html");
  const std::string nodir = work.file("no/r.html");
  struct tc {
    std::vector<std::string> args;
    std::string err;
  };
  const tc cases[] = {
      {{"--profile-html", missing, report},
       "relrules: cannot read profile file '" + missing + "': No such file or directory\n"},
      {{"--profile-html", bad, report},
       "relrules: profile file '" + bad + "', line 2: not a JSON object\n"},
      {{"--profile-html", good, nodir},
       "relrules: cannot write report file '" + nodir + "': No such file or directory\n"},
  };
  for (const tc& c : cases) {
    const runresult r = runbinary(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(fs::exists(report));
  }
  EXPECT_EQ(runbinary({"--profile-html", good, report}).status, 0);
  EXPECT_TRUE(readall(report).starts_with("<!DOCTYPE html>"));
}

// The flags headless Chromium needs as root, offline, with a profile
// directory of its own.
std::string chromium(const std::string& userdir) {
  return "chromium --headless --no-sandbox --disable-gpu --disable-quic --no-first-run "
         "--disable-background-networking --disable-component-update --disable-sync "
         "--user-data-dir='" +
         userdir + "' ";
}

#define REQUIRE_CHROMIUM()                                                     \
  do {                                                                         \
    if (!haveprogram("chromium")) {                                            \
      if (inci()) FAIL() << "chromium is missing in CI";                       \
      GTEST_SKIP() << "chromium is not installed (scripts/install-deps test)"; \
    }                                                                          \
  } while (0)

// The values of `attribute` on the elements of `html` between `from` and
// `to` (markers in the serialised DOM), in order.
std::vector<std::string> attributes(const std::string& html, const std::string& from,
                                    const std::string& to, const std::string& attribute) {
  const size_t start = html.find(from);
  if (start == std::string::npos) return {};
  const size_t end = html.find(to, start);
  const std::string part = html.substr(start, end == std::string::npos ? end : end - start);
  return pattern(attribute + "=\"([^\"]*)\"").every(part, 1);
}

size_t occurrences(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

struct renderedpage {
  std::string dom;         // the DOM after the page's scripts ran
  std::string screenshot;  // the path of its screenshot
};

// Profiles a run of `database`, makes its page, and renders it in Chromium,
// with rule `pick` picked (0: the page's own choice, the slowest).
renderedpage renderprofile(const std::string& database, const std::string& label,
                           std::vector<json>& objects, int pick = 0) {
  tempdir work;
  const std::string profile = work.file("p.jsonl"), page = work.file("report.html");
  runresult r = runbinary({"--profile", profile, database, work.file("out")});
  EXPECT_EQ(r.status, 0) << r.err;
  r = runbinary({"--profile-html", profile, page});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out + r.err, "");
  std::istringstream lines(readall(profile));
  for (std::string line; std::getline(lines, line);) objects.push_back(json::parse(line));
  renderedpage out;
  out.screenshot = (fs::current_path() / ("report-" + label + ".png")).string();
  const std::string browser = chromium(work.file("browser"));
  const std::string address =
      "file://" + page + (pick > 0 ? "#rule=" + std::to_string(pick) : std::string());
  // One launch of the browser both prints the DOM and takes the screenshot.
  fs::remove(out.screenshot);
  out.dom = shell(browser +
                  "--window-size=1280,900 --virtual-time-budget=10000 --dump-dom --screenshot='" +
                  out.screenshot + "' '" + address + "'")
                .out;
  return out;
}

// The page as rendered: a bar per rule (up to the first thousand) slowest
// first, with the slowest first of all; the same rules in file order; and
// rule `pick` (0: the slowest) picked, its steps in the table.
void checkpage(const renderedpage& page, const std::vector<json>& objects, int pick = 0) {
  std::vector<json> rules;
  for (const json& o : objects)
    if (o["type"] == "rule") rules.push_back(o);
  ASSERT_FALSE(rules.empty());
  const json slowest =
      *std::min_element(rules.begin(), rules.end(), [](const json& a, const json& b) {
        const double wa = a["wall_seconds"], wb = b["wall_seconds"];
        return wa != wb ? wa > wb : a["rule"] < b["rule"];
      });
  EXPECT_NE(page.dom.find("data-ready=\"true\""), std::string::npos) << "the scripts did not run";
  const size_t shown = std::min<size_t>(rules.size(), 1000);
  const std::vector<std::string> bars =
      attributes(page.dom, "<div id=\"slowest\"", "<div id=\"fileorder\"", "data-rule");
  ASSERT_EQ(bars.size(), shown);
  EXPECT_EQ(bars.front(), slowest["rule"].dump()) << "the first bar is not the slowest rule";
  const std::vector<std::string> inorder =
      attributes(page.dom, "<div id=\"fileorder\"", "<button id=\"more\"", "data-rule");
  ASSERT_EQ(inorder.size(), shown);
  for (size_t i = 0; i < shown; ++i) EXPECT_EQ(inorder[i], rules[i]["rule"].dump());
  const json& chosen = pick > 0 ? rules.at(static_cast<size_t>(pick) - 1) : slowest;
  const std::string picked = "Rule " + chosen["rule"].dump() + " (line ";
  EXPECT_NE(page.dom.find(picked), std::string::npos) << "the rule is not picked";
  const size_t table = page.dom.find("<table id=\"steps\"");
  ASSERT_NE(table, std::string::npos) << "no steps table";
  const size_t body = page.dom.find("<tbody>", table);
  ASSERT_NE(body, std::string::npos);
  EXPECT_EQ(page.dom.compare(body, 10, "<tbody><tr"), 0) << "the steps table has no row";
  EXPECT_NE(page.dom.find("<th>rows in</th>"), std::string::npos);
  EXPECT_NE(page.dom.find("<th>rows out</th>"), std::string::npos);
  // One row per step of the picked rule; a step that made more than ten
  // times the rows it read (past 1,000) is marked, one that kept none of
  // its rows too.
  const json& steps = chosen["steps"];
  const size_t bodyend = page.dom.find("</tbody>", body);
  const std::string rows = page.dom.substr(body, bodyend - body);
  EXPECT_EQ(occurrences(rows, "<tr"), steps.size());
  size_t exploded = 0, none = 0;
  for (const json& st : steps) {
    const double in = st["rows_in"], out = st["rows_out"];
    if (in > 0 && out == 0)
      ++none;
    else if (out > 1000 && out > 10 * std::max(in, 1.0))
      ++exploded;
  }
  EXPECT_EQ(occurrences(rows, "<tr class=\"exploded\""), exploded);
  EXPECT_EQ(occurrences(rows, "<tr class=\"none\""), none);
  EXPECT_TRUE(fs::exists(page.screenshot) && fs::file_size(page.screenshot) > 1000)
      << "no screenshot at " << page.screenshot;
}

TEST(reportbrowser, showstheexamples) {
  REQUIRE_CHROMIUM();
  for (const std::string name : {"family", "shop"}) {
    SCOPED_TRACE(name);
    std::vector<json> objects;
    const renderedpage page =
        renderprofile(std::string(RELRULES_EXAMPLES) + "/" + name + ".db", name, objects);
    checkpage(page, objects);
  }
}

// A chain of 1,000 rules, the last a product that makes many rows, picked.
TEST(reportbrowser, showsathousandrulechain) {
  REQUIRE_CHROMIUM();
  std::string db;
  for (int i = 1; i < 1000; ++i)
    db += "c" + std::to_string(i) + "(X,Y):-c" + std::to_string(i - 1) + "(X,Y).\n";
  db += "p(X,Y,Z):-c999(X,Y),big(Z).\n\nc0(X,Y)\n";
  for (int i = 0; i < 200; ++i) db += std::to_string(i) + "," + std::to_string(i % 17) + "\n";
  db += "\nbig(Z)\n";
  for (int i = 0; i < 2000; ++i) db += "z" + std::to_string(i) + "\n";
  tempdir work;
  writeall(work.file("chain.db"), db);
  std::vector<json> objects;
  const renderedpage page = renderprofile(work.file("chain.db"), "chain", objects, 1000);
  ASSERT_EQ(objects.size(), 1002u);
  checkpage(page, objects, 1000);
  // The product's step is marked.
  EXPECT_NE(page.dom.find("<tr class=\"exploded\""), std::string::npos);
}

}  // namespace
}  // namespace relrules::test
