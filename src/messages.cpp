/*
 * Turns the texts of the message table into finished messages: a function per message looks its
 * entry up by name and hands fill() the values for its placeholders, which pass through shown() on
 * their way into the text. The braces of the table are checked at compile time, but whether an
 * entry's words match the values given for it is found out when the message is built. The help and
 * version texts bypass fill(). Nothing is written here: the functions return strings for the
 * caller to print.
 */
#include "messages.h"

#include <initializer_list>
#include <stdexcept>
#include <utility>

#include "version.h"
#include "visible.h"

namespace relrules {
namespace {

using part = std::pair<std::string_view, std::string_view>;

// Every {WORD} of every text is closed and holds capitals only.
consteval bool placeholdersclosed() {
  for (const message& m : messages) {
    bool inside = false;
    for (const char c : m.text) {
      if (c == '{' || c == '}') {
        // Refuses a brace that does not fit the state: '{' while inside is a nested opening, '}'
        // while outside a stray closing. Any other brace switches the state.
        if (inside == (c == '{')) return false;
        inside = c == '{';
      } else if (inside && (c < 'A' || c > 'Z')) {
        return false;
      }
    }
    // The text ended before its last '{' was closed.
    if (inside) return false;
  }
  return true;
}
// A malformed text stops the build here, which lets fill() look for a closing brace without
// handling its absence.
static_assert(placeholdersclosed());

// How `value` is written in place of {WORD} in `m`. Names from the
// database file, and every value in a warning, are written as visible
// bytes; paths, arguments and reasons in an error keep their bytes (braces
// stay literal) but not their control bytes, so that a message is one line.
std::string shown(const message& m, std::string_view word, std::string_view value) {
  // A status of zero marks a warning. NAME is tested by its spelling, so a placeholder for a name
  // from the database must be called NAME to be written this way in an error.
  if (!m.status || word == "NAME") return visiblebytes(value);
  return controlsescaped(value);
}

// The text of message `m` with each {WORD} replaced by the value given for
// WORD, as shown() writes it.
std::string fill(const message& m, std::initializer_list<part> parts) {
  std::string out;
  const std::string_view text = m.text;
  size_t at = 0;
  // Copies the text piece by piece. In "row {N} of {NAME}" with N as 3 and NAME as r, the first
  // turn finds the braces at 4 and 6, appends "row " and "3" and goes on from 7; the second
  // appends " of " and "r", giving "row 3 of r".
  while (at < text.size()) {
    const size_t open = text.find('{', at);
    if (open == std::string_view::npos) {
      out += text.substr(at);
      break;
    }
    const size_t close = text.find('}', open);
    out += text.substr(at, open - at);
    const std::string_view word = text.substr(open + 1, close - open - 1);
    bool found = false;
    // The first part with the word wins. A part whose word the text does not use is passed over
    // silently, so removing a placeholder from a text needs no change to its function.
    for (const part& p : parts)
      if (p.first == word) {
        out += shown(m, word, p.second);
        found = true;
        break;
      }
    // The reverse is an error of the program: a word in the text that its function gives no value
    // for. It shows up when that message is first built, not at compile time.
    if (!found)
      throw std::logic_error("message " + std::string(m.name) + ": no value for {" +
                             std::string(word) + "}");
    // The search goes on in the message's own text, never in the value just added, so a value such
    // as "{PATH}" is not expanded.
    at = close + 1;
  }
  return out;
}

}  // namespace

std::string helptext() {
  std::string t(synopsis);
  // The literals below join into one string. Descriptions are indented by 25 columns, which leaves
  // two spaces after the longest option, --temp-limit SIZE. Defaults and bounds are written out as
  // plain words, so a change to an option's default or range has to be repeated here by hand.
  t += "\n"
       "\n"
       "Reads DATABASE, writes each relation to OUTPUT as it is read, evaluates\n"
       "the rules once each in file order, echoes each rule and its diagnostic\n"
       "lines on standard output, then writes every relation to OUTPUT again.\n"
       "\n"
       "DATABASE holds rule lines, one per line, ended by an empty line, then\n"
       "relations: a line name(col,col,...), its rows of values separated by\n"
       "',' or \"'\" (a value ended by \"'\" in the first row marks a quoted\n"
       "column), and an empty line. Example:\n"
       "\n"
       "  g(X,Y):-r(X,Y),X>1\n"
       "\n"
       "  r(X,Y)\n"
       "  3,'a'\n"
       "  1,'a'\n"
       "\n"
       "On a new database, run relrules --check DATABASE first: it reports likely\n"
       "mistakes in the rules and data without evaluating anything.\n"
       "\n"
       "Options:\n"
       "      --check            relrules --check DATABASE: report likely mistakes in\n"
       "                         the rules and data on standard error (status 3 when\n"
       "                         a warning is written)\n"
       "      --explain          relrules --explain DATABASE: print each rule's plan\n"
       "                         on standard output without evaluating it\n"
       "  -h, --help             print this text and exit\n"
       "      --version          print the version and exit\n"
       "      --threads N        use up to N threads for large relations (default:\n"
       "                         the CPUs this process may run on)\n"
       "      --memory SIZE      keep rows within SIZE bytes of memory (K, M, G\n"
       "                         suffixes; from 64K; default: half of the machine's\n"
       "                         or cgroup's memory); larger relations go to\n"
       "                         temporary files\n"
       "      --tmpdir DIR       directory for temporary files (default: $TMPDIR,\n"
       "                         else /tmp)\n"
       "      --temp-limit SIZE  stop when temporary files would hold more than SIZE\n"
       "                         bytes (default: 90% of the space free there at the\n"
       "                         start)\n"
       "      --sql=DIALECT      with one path, DATABASE: write an SQL script for\n"
       "                         DIALECT (sqlite or postgres) that prints the final\n"
       "                         listing\n"
       "      --progress         show how far the run has got on standard error\n"
       "      --profile FILE     write what each rule did and cost to FILE (JSON Lines)\n"
       "      --profile-html     relrules --profile-html PROFILE REPORT: write the\n"
       "                         profile PROFILE as one HTML page, REPORT\n"
       "  --                     end of the options: every later argument is a path\n";
  return t;
}

std::string versiontext() {
  // The std::string on the left is what makes + join the texts. No newline is added, unlike in
  // helptext(), whose text ends with one.
  return std::string("relrules ") + RELRULES_VERSION;
}

std::string errunknownoption(std::string_view option) {
  // Here and below, the message's name and the placeholder words are plain strings that must match
  // the table's entry; the compiler does not compare them.
  return fill(messagenamed("errunknownoption"), {{"OPTION", option}});
}
std::string erroptionvalue(std::string_view option) {
  return fill(messagenamed("erroptionvalue"), {{"OPTION", option}});
}
std::string errneedsvalue(std::string_view option) {
  return fill(messagenamed("errneedsvalue"), {{"OPTION", option}});
}
std::string errthreads(std::string_view value) {
  return fill(messagenamed("errthreads"), {{"VALUE", value}});
}

std::string errmemory(std::string_view value) {
  return fill(messagenamed("errmemory"), {{"VALUE", value}});
}
std::string errtemplimitsize(std::string_view value) {
  return fill(messagenamed("errtemplimitsize"), {{"VALUE", value}});
}
std::string errrunonly(std::string_view option, std::string_view mode) {
  return fill(messagenamed("errrunonly"), {{"OPTION", option}, {"MODE", mode}});
}

std::string errsqldialect(std::string_view dialect, std::string_view known) {
  // Both arguments have the same type, so swapping them would still compile; the pairing with the
  // words is what keeps them apart.
  return fill(messagenamed("errsqldialect"), {{"DIALECT", dialect}, {"KNOWN", known}});
}
std::string errsqlwidth(std::string_view relation, size_t row, size_t values, size_t columns) {
  // The strings made by std::to_string are temporaries that the parts merely view. They last until
  // the end of this full expression, and fill() has copied them into its result by then; a list of
  // parts stored in a variable first would be left viewing freed strings.
  return fill(messagenamed("errsqlwidth"), {{"NAME", relation},
                                            {"N", std::to_string(row)},
                                            {"V", std::to_string(values)},
                                            {"C", std::to_string(columns)}});
}
std::string errsqlnul(std::string_view relation) {
  return fill(messagenamed("errsqlnul"), {{"NAME", relation}});
}
std::string errsqlutf8(std::string_view relation, std::string_view dialect) {
  return fill(messagenamed("errsqlutf8"), {{"NAME", relation}, {"DIALECT", dialect}});
}
std::string errsqlcolumns(std::string_view relation, std::string_view dialect, size_t columns,
                          size_t most) {
  // N is the number of columns here, while in errsqlwidth() it is the row and C the columns: a
  // word's meaning belongs to its message.
  return fill(messagenamed("errsqlcolumns"), {{"NAME", relation},
                                              {"DIALECT", dialect},
                                              {"N", std::to_string(columns)},
                                              {"MAX", std::to_string(most)}});
}

std::string errtempfile(std::string_view dir, std::string_view reason) {
  return fill(messagenamed("errtempfile"), {{"DIR", dir}, {"REASON", reason}});
}
std::string errtemplimit(std::string_view dir, std::string_view size) {
  return fill(messagenamed("errtemplimit"), {{"DIR", dir}, {"SIZE", size}});
}
std::string errreaddb(std::string_view path, std::string_view reason) {
  // The reason is copied into the result, so text from std::strerror may be passed directly, as
  // openfile::fail() does in load.cpp.
  return fill(messagenamed("errreaddb"), {{"PATH", path}, {"REASON", reason}});
}
std::string erropenout(std::string_view path, std::string_view reason) {
  return fill(messagenamed("erropenout"), {{"PATH", path}, {"REASON", reason}});
}
std::string errwriteout(std::string_view path, std::string_view reason) {
  return fill(messagenamed("errwriteout"), {{"PATH", path}, {"REASON", reason}});
}
std::string errwriteconsole(std::string_view reason) {
  return fill(messagenamed("errwriteconsole"), {{"REASON", reason}});
}
std::string errsamefile(std::string_view dbpath, std::string_view outpath) {
  return fill(messagenamed("errsamefile"), {{"DATABASE", dbpath}, {"OUTPUT", outpath}});
}
std::string errwriteprofile(std::string_view path, std::string_view reason) {
  return fill(messagenamed("errwriteprofile"), {{"PATH", path}, {"REASON", reason}});
}
std::string errreadprofile(std::string_view path, std::string_view reason) {
  return fill(messagenamed("errreadprofile"), {{"PATH", path}, {"REASON", reason}});
}
std::string errbadprofile(std::string_view path, size_t line, std::string_view reason) {
  return fill(messagenamed("errbadprofile"),
              {{"PATH", path}, {"N", std::to_string(line)}, {"REASON", reason}});
}
std::string errwritereport(std::string_view path, std::string_view reason) {
  return fill(messagenamed("errwritereport"), {{"PATH", path}, {"REASON", reason}});
}
std::string erroutofmemory() {
  // With no parts given, a placeholder in this text would make fill() throw.
  return fill(messagenamed("erroutofmemory"), {});
}
std::string errinternal(std::string_view what) {
  // main() passes the what() of exceptions that are not failures, which includes fill()'s own
  // logic_error if nothing catches it sooner.
  return fill(messagenamed("errinternal"), {{"TEXT", what}});
}

std::string warncutschema(std::string_view relation) {
  return fill(messagenamed("warncutschema"), {{"NAME", relation}});
}
std::string warnbadhead(idx rulenumber) {
  // The number is printed as given, without adding one, so the caller passes it as the user is to
  // read it.
  return fill(messagenamed("warnbadhead"), {{"N", std::to_string(rulenumber)}});
}
std::string warnnorelation(idx rulenumber, std::string_view relation) {
  return fill(messagenamed("warnnorelation"),
              {{"N", std::to_string(rulenumber)}, {"NAME", relation}});
}
std::string warnmergewidth(idx rulenumber, std::string_view relation, idx heldcolumns,
                           idx derivedcolumns) {
  // The parts are not in the order of the parameters: C takes the derived columns and H the held
  // ones. A held relation of 2 columns and a derived one of 3 give H as 2 and C as 3.
  return fill(messagenamed("warnmergewidth"), {{"N", std::to_string(rulenumber)},
                                               {"NAME", relation},
                                               {"C", std::to_string(derivedcolumns)},
                                               {"H", std::to_string(heldcolumns)}});
}

}  // namespace relrules
