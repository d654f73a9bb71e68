// The manual page against the code: it renders without warnings, lists every
// exit status and every message of the message table (and no other), with
// the exit status of each error, and
// its example is what the program really does. Rendering needs groff; without
// it these tests skip, except in CI (CI=true), where they fail.
#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "findings.h"
#include "messages.h"
#include "testutil.h"
#include "version.h"

namespace relrules::test {
namespace {

const std::string page = RELRULES_MANPAGE;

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
// (A loop rather than a regex: the messages' test squeezes every line of
// the section once for each message.)
std::string squeezed(const std::string& line) {
  std::string s;
  for (const char c : line)
    if (c != ' ' || (!s.empty() && s.back() != ' ')) s += c;
  if (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

size_t indentation(const std::string& line) {
  const size_t n = line.find_first_not_of(' ');
  return n == std::string::npos ? line.size() : n;
}

// A message of the table as the page shows it: each {WORD} as WORD.
std::string aspage(std::string_view text) {
  std::string out;
  for (const char c : text)
    if (c != '{' && c != '}') out += c;
  return out;
}

// The message of the table that the rendered line `line` shows, or null.
const message* messageshown(const std::string& line) {
  for (const message& m : messages)
    if (squeezed(line) == aspage(m.text)) return &m;
  return nullptr;
}

TEST(manpage, rendersclean) {
  REQUIRE_GROFF();
  for (const std::string device : {"", "-Tutf8 ", "-Tascii "}) {
    const shellrun r = shell("groff -man -ww -z " + device + "'" + page + "' 2>&1");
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
  const pattern tag(R"(^ {7}([0-9]+)( .*)?$)");
  for (const std::string& line : section(rendered(), "EXIT STATUS"))
    if (tag.matches(line)) listed.insert(std::stoi(tag.search(line)->at(1)));
  std::set<int> codes;
  for (const exitstatus& s : exitstatuses) codes.insert(s.code);
  EXPECT_EQ(listed, codes);
}

TEST(manpage, listseverymessageandnoother) {
  REQUIRE_GROFF();
  const std::vector<std::string> lines = section(rendered(), "DIAGNOSTICS");
  ASSERT_FALSE(lines.empty());
  for (const message& m : messages) {
    bool found = false;
    for (const std::string& line : lines)
      if (indentation(line) == 7 && messageshown(line) == &m) found = true;
    EXPECT_TRUE(found) << m.name << ": no entry of DIAGNOSTICS reads\n  " << aspage(m.text);
  }
  // Each message entry of the page (a tag line) stands for a message that exists.
  for (const std::string& line : lines) {
    const std::string s = squeezed(line);
    if (indentation(line) != 7 || (s.rfind("relrules: ", 0) != 0 && s.rfind("usage: ", 0) != 0))
      continue;
    EXPECT_NE(messageshown(line), nullptr)
        << "the page lists a message that the code does not write:\n  " << s;
  }
}

// Every finding of --check has its entry in CHECK, its text as a tag line
// and its hint (capitalised, with a full stop) right below it.
TEST(manpage, listseveryfinding) {
  REQUIRE_GROFF();
  const std::vector<std::string> lines = section(rendered(), "CHECK");
  ASSERT_FALSE(lines.empty());
  for (const findingtext& f : findingtexts) {
    bool found = false;
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
      if (indentation(lines[i]) != 7 || squeezed(lines[i]) != aspage(f.what)) continue;
      std::string hint = aspage(f.hint);
      hint.push_back('.');
      hint.front() = static_cast<char>(std::toupper(static_cast<unsigned char>(hint.front())));
      EXPECT_EQ(squeezed(lines[i + 1]), hint) << f.name;
      found = true;
    }
    EXPECT_TRUE(found) << f.name << ": no entry of CHECK reads\n  " << aspage(f.what);
  }
}

// An error's entry stands under "Errors" and states the exit status of the
// table ("status 2"), and no other; a warning's stands under "Warnings".
TEST(manpage, eachmessagestatesitsstatus) {
  REQUIRE_GROFF();
  const std::vector<std::string> lines = section(rendered(), "DIAGNOSTICS");
  std::string subsection;
  const message* entry = nullptr;
  std::map<const message*, std::string> described;
  for (const std::string& line : lines) {
    if (line.empty()) {
      entry = nullptr;
    } else if (indentation(line) == 3) {
      subsection = squeezed(line);
    } else if (indentation(line) == 7 && messageshown(line) != nullptr) {
      entry = messageshown(line);
      EXPECT_EQ(subsection, entry->status ? "Errors" : "Warnings") << entry->name;
      described[entry];
    } else if (entry != nullptr) {
      std::string& text = described[entry];
      text += ' ';
      text += squeezed(line);
    }
  }
  const pattern statusword(R"([Ss]tatus ([0-9]+))");
  for (const auto& [m, text] : described) {
    std::set<int> stated;
    for (const std::string& code : statusword.every(text, 1)) stated.insert(std::stoi(code));
    const std::set<int> want = m->status ? std::set<int>{*m->status} : std::set<int>{};
    EXPECT_EQ(stated, want) << m->name << ":" << text;
  }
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
