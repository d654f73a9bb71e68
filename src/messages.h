// Every text that relrules writes on its own behalf (usage, errors, warnings)
// and every exit status, in one place. Errors and warnings are single lines
// that start with "relrules: "; the functions return them without the line end.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace relrules {

// Exit statuses of the program.
enum exitcode : int {
  exitok = 0,       // the run reached its end (warnings included)
  exitfailure = 1,  // a file could not be read or written, or memory ran out
  exitusage = 2,    // the command line lacks the two paths
};

inline constexpr std::string_view usageline = "usage: relrules DATABASE OUTPUT";
inline constexpr std::string_view sqlusageline = "usage: relrules --sql=DIALECT DATABASE";

// The usage line and a short summary of the file format, for --help.
std::string helptext();
// "relrules VERSION".
std::string versiontext();

// Errors that stop the run (exit status 1). `reason` is the system's text.
std::string errreaddb(std::string_view path, std::string_view reason);
std::string erropenout(std::string_view path, std::string_view reason);
std::string errwriteout(std::string_view path, std::string_view reason);
std::string errwriteconsole(std::string_view reason);
std::string errsamefile(std::string_view dbpath, std::string_view outpath);
std::string erroutofmemory();
std::string errinternal(std::string_view what);

// --sql: an unknown dialect (exit status 2), and the refusals to translate a
// database (exit status 1).
std::string errsqldialect(std::string_view dialect, std::string_view known);
std::string errsqlwidth(std::string_view relation, size_t row, size_t values, size_t columns);
std::string errsqlnul(std::string_view relation);
std::string errsqlutf8(std::string_view relation, std::string_view dialect);

// Warnings: the run goes on and ends with status 0.
std::string warncutschema(std::string_view relation);
std::string warnbadhead(long rulenumber);
std::string warnnorelation(long rulenumber, std::string_view relation);
std::string warnmergewidth(long rulenumber, std::string_view relation, size_t heldcolumns,
                           size_t derivedcolumns);

// The catalogue of the messages above, one entry per function or constant that
// makes one, so that the manual page can be checked against the code. Each
// text is the message made with every variable part written as {WORD}.
// A new message gets its entry here too.
struct messagetemplate {
  std::string_view name;
  std::string text;
};
std::vector<messagetemplate> messagetemplates();

// Every exit status, for the same check.
struct exitstatus {
  std::string_view name;
  exitcode code;
};
inline constexpr exitstatus exitstatuses[] = {
    {"exitok", exitok}, {"exitfailure", exitfailure}, {"exitusage", exitusage}};

}  // namespace relrules
