// The manual page against the code: it renders without warnings, lists every
// exit status and every message of the message catalogue (and no other), and
// its example is what the program really does. Rendering needs groff; without
// it these tests skip, except in CI (CI=true), where they fail.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "messages.h"
#include "testutil.h"
#include "version.h"

namespace relrules::test {
namespace {

const std::string page = RELRULES_MANPAGE;

struct shellresult {
  int status = -1;
  std::string out;
};

shellresult shell(const std::string& command) {
  shellresult r;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  const int w = ::pclose(p);
  r.status = WIFEXITED(w) ? WEXITSTATUS(w) : -1;
  return r;
}

bool haveprogram(const std::string& name) {
  return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

bool inci() {
  const char* ci = std::getenv("CI");
  return ci && std::string(ci) == "true";
}

#define REQUIRE_GROFF()                               \
  do {                                                \
    if (!haveprogram("groff")) {                      \
      if (inci()) FAIL() << "groff is missing in CI"; \
      GTEST_SKIP() << "groff is not installed";       \
    }                                                 \
  } while (0)

std::vector<std::string> splitlines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The page as plain text, with lines long enough that no paragraph is broken
// (and so no word hyphenated).
std::string rendered() {
  return shell("groff -man -Tascii -P-cbou -rLL=3000n '" + page + "' 2>/dev/null").out;
}

// The lines of section `name` of the rendered page, without the heading.
std::vector<std::string> section(const std::string& text, const std::string& name) {
  std::vector<std::string> out;
  bool inside = false;
  for (const std::string& line : splitlines(text)) {
    const bool heading = !line.empty() && line[0] != ' ';
    if (heading) {
      if (inside) break;
      inside = line == name;
      continue;
    }
    if (inside) out.push_back(line);
  }
  return out;
}

// A rendered line with its indentation and runs of blanks reduced.
std::string squeezed(const std::string& line) {
  std::string s = std::regex_replace(line, std::regex(" +"), " ");
  if (!s.empty() && s.front() == ' ') s.erase(0, 1);
  if (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

size_t indentation(const std::string& line) {
  const size_t n = line.find_first_not_of(' ');
  return n == std::string::npos ? line.size() : n;
}

// A catalogue text as a pattern: fixed parts literally, each {WORD} as a
// placeholder word written in capitals, as the page writes them.
std::regex pattern(const std::string& text) {
  static const std::regex special(R"([.^$|()\[\]{}*+?\\/])");
  std::string re;
  size_t at = 0;
  while (at < text.size()) {
    const size_t open = text.find('{', at);
    const size_t close = open == std::string::npos ? open : text.find('}', open);
    const size_t fixedend = close == std::string::npos ? text.size() : open;
    re += std::regex_replace(text.substr(at, fixedend - at), special, R"(\$&)");
    if (close == std::string::npos) break;
    re += "[A-Z]+";
    at = close + 1;
  }
  return std::regex(re);
}

TEST(manpage, rendersclean) {
  REQUIRE_GROFF();
  for (const std::string device : {"", "-Tutf8 ", "-Tascii "}) {
    const shellresult r = shell("groff -man -ww -z " + device + "'" + page + "' 2>&1");
    EXPECT_EQ(r.status, 0) << device;
    EXPECT_EQ(r.out, "") << device;
  }
  const std::string text = rendered();
  EXPECT_EQ(text.find_first_of("\b\x1b"), std::string::npos) << "rendering is not plain text";
  EXPECT_NE(text.find("\nNAME\n"), std::string::npos) << text;
}

TEST(manpage, hasthesections) {
  REQUIRE_GROFF();
  const std::string text = rendered();
  for (const std::string name :
       {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "DATABASE FILE", "RULES", "OUTPUT FILE",
        "STANDARD OUTPUT", "EXIT STATUS", "DIAGNOSTICS", "EXAMPLES"})
    EXPECT_FALSE(section(text, name).empty()) << "no section " << name;
}

TEST(manpage, showsthebuildversion) {
  REQUIRE_GROFF();
  const std::string text = rendered();
  const std::string version = versiontext();  // "relrules X.Y.Z"
  EXPECT_EQ(version, std::string("relrules ") + RELRULES_VERSION);
  bool footer = false;
  for (const std::string& line : splitlines(text))
    if (line.rfind(version + " ", 0) == 0) footer = true;
  EXPECT_TRUE(footer) << "no footer line starting with '" << version << "'";
  std::string options;
  for (const std::string& line : section(text, "OPTIONS")) options += squeezed(line) + "\n";
  EXPECT_NE(options.find("Print " + version + " on standard output"), std::string::npos) << options;
}

TEST(manpage, listseveryexitstatusandnoother) {
  REQUIRE_GROFF();
  std::set<int> listed;
  static const std::regex tag(R"(^ {7}([0-9]+)( .*)?$)");
  std::smatch m;
  for (const std::string& line : section(rendered(), "EXIT STATUS"))
    if (std::regex_match(line, m, tag)) listed.insert(std::stoi(m[1]));
  std::set<int> codes;
  for (const exitstatus& s : exitstatuses) codes.insert(s.code);
  EXPECT_EQ(listed, codes);
}

TEST(manpage, listseverymessageandnoother) {
  REQUIRE_GROFF();
  const std::vector<std::string> lines = section(rendered(), "DIAGNOSTICS");
  ASSERT_FALSE(lines.empty());
  const std::vector<messagetemplate> catalogue = messagetemplates();
  for (const messagetemplate& t : catalogue) {
    const std::regex want = pattern(t.text);
    bool found = false;
    for (const std::string& line : lines)
      if (std::regex_match(squeezed(line), want)) found = true;
    EXPECT_TRUE(found) << t.name << ": no line of DIAGNOSTICS reads like\n  " << t.text;
  }
  // Each message entry of the page (a tag line) stands for a message that exists.
  for (const std::string& line : lines) {
    const std::string s = squeezed(line);
    if (indentation(line) != 7 || (s.rfind("relrules: ", 0) != 0 && s.rfind("usage: ", 0) != 0))
      continue;
    bool known = false;
    for (const messagetemplate& t : catalogue)
      if (std::regex_match(s, pattern(t.text))) known = true;
    EXPECT_TRUE(known) << "the page lists a message that the code does not write:\n  " << s;
  }
}

// The catalogue must cover every message that messages.h declares, so that a
// new message cannot escape the check above.
TEST(manpage, cataloguecoverseverymessageofthecode) {
  const std::string header = readall(RELRULES_MESSAGES_HEADER);
  ASSERT_FALSE(header.empty());
  std::set<std::string> declared;
  static const std::regex function(R"(std::string\s+(\w+)\s*\()");
  static const std::regex constant(R"(constexpr\s+std::string_view\s+(\w+))");
  for (const std::regex& re : {function, constant})
    for (std::sregex_iterator i(header.begin(), header.end(), re), end; i != end; ++i)
      declared.insert((*i)[1]);
  // Not messages: the --help and --version texts (see OPTIONS).
  declared.erase("helptext");
  declared.erase("versiontext");
  std::set<std::string> catalogued;
  for (const messagetemplate& t : messagetemplates()) catalogued.insert(std::string(t.name));
  EXPECT_EQ(declared, catalogued);
  EXPECT_GE(declared.size(), 10u) << "the header scan finds too little";

  const size_t from = header.find("enum exitcode");
  ASSERT_NE(from, std::string::npos);
  const std::string body = header.substr(from, header.find("};", from) - from);
  std::map<std::string, int> enumerators, listed;
  static const std::regex enumerator(R"((\w+)\s*=\s*([0-9]+))");
  for (std::sregex_iterator i(body.begin(), body.end(), enumerator), end; i != end; ++i)
    enumerators[(*i)[1]] = std::stoi((*i)[2]);
  for (const exitstatus& s : exitstatuses) listed[std::string(s.name)] = s.code;
  EXPECT_EQ(enumerators, listed);
}

// Roff source text of an example line as the program reads or writes it.
std::string unescaped(const std::string& line) {
  static const std::vector<std::pair<std::string, std::string>> escapes = {
      {"\\(aq", "'"}, {"\\-", "-"}, {"\\&", ""},  {"\\e", "\\"},
      {"\\fB", ""},   {"\\fI", ""}, {"\\fR", ""}, {"\\fP", ""}};
  std::string out;
  for (size_t i = 0; i < line.size();) {
    bool done = false;
    for (const auto& [from, to] : escapes)
      if (line.compare(i, from.size(), from) == 0) {
        out += to;
        i += from.size();
        done = true;
        break;
      }
    if (done) continue;
    if (line[i] == '\\') ADD_FAILURE() << "unknown escape in example line: " << line;
    out += line[i++];
  }
  return out;
}

// The example of EXAMPLES (database file, command, console, output file) is
// run, and the program's console and output file must be the page's.
TEST(manpage, exampleiswhattheprogramdoes) {
  const std::vector<std::string> source = splitlines(readall(page));
  std::vector<std::string> blocks;
  bool inexamples = false, inblock = false;
  for (const std::string& line : source) {
    if (line.rfind(".SH", 0) == 0) inexamples = line == ".SH EXAMPLES";
    if (!inexamples) continue;
    if (line == ".EX") {
      inblock = true;
      blocks.emplace_back();
    } else if (line == ".EE") {
      inblock = false;
    } else if (inblock) {
      blocks.back() += unescaped(line) + "\n";
    }
  }
  ASSERT_EQ(blocks.size(), 4u) << "EXAMPLES should hold database, command, console, output";
  std::vector<std::string> command;
  std::istringstream words(blocks[1]);
  for (std::string w; words >> w;) command.push_back(w);
  ASSERT_EQ(command.size(), 3u) << blocks[1];
  EXPECT_EQ(command[0], "relrules");

  tempdir dir;
  writeall(dir.file(command[1]), blocks[0]);
  const runresult r = runbinary({dir.file(command[1]), dir.file(command[2])});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, blocks[2]);
  EXPECT_EQ(readall(dir.file(command[2])), blocks[3]);
}

}  // namespace
}  // namespace relrules::test
