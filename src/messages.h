// Every text that relrules writes on its own behalf (usage, errors, warnings)
// and every exit status, in one place. Errors and warnings are single lines
// that start with "relrules: "; the functions return them without the line end.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "idx.h"

namespace relrules {

// Exit statuses of the program.
enum exitcode : int {
  exitok = 0,       // the run reached its end (warnings included), or --help / --version
  exitfailure = 1,  // a file (temporary files included) could not be read or written, or
                    // memory ran out
  exitusage = 2,    // the command line is not DATABASE OUTPUT (or --sql=DIALECT DATABASE,
                    // or --check DATABASE) with known options
  exitfound = 3,    // --check found mistakes in the database file
};

// Every exit status with its name, for checks against the manual page.
struct exitstatus {
  std::string_view name;
  exitcode code;
};
inline constexpr exitstatus exitstatuses[] = {{"exitok", exitok},
                                              {"exitfailure", exitfailure},
                                              {"exitusage", exitusage},
                                              {"exitfound", exitfound}};

// One message: its name (that of the function or constant that makes it), its
// text with each variable part written as {WORD}, and for an error the exit
// status it ends the run with (none for a warning, after which the run goes on).
struct message {
  std::string_view name;
  std::string_view text;
  std::optional<exitcode> status;
};

// Every message. The functions below fill these texts; a new message gets its
// entry here and a function built like the others.
inline constexpr message messages[] = {
    {"usageline", "usage: relrules [OPTION]... DATABASE OUTPUT (see relrules --help)", exitusage},
    {"usagecheck", "usage: relrules --check DATABASE (see relrules --help)", exitusage},
    {"usageexplain", "usage: relrules --explain DATABASE (see relrules --help)", exitusage},
    {"usagereport", "usage: relrules --profile-html PROFILE REPORT (see relrules --help)",
     exitusage},
    {"errunknownoption", "relrules: unknown option '{OPTION}' (see relrules --help)", exitusage},
    {"erroptionvalue", "relrules: option '{OPTION}' takes no value (see relrules --help)",
     exitusage},
    {"errneedsvalue", "relrules: option '{OPTION}' needs a value (see relrules --help)", exitusage},
    {"errthreads",
     "relrules: invalid thread count '{VALUE}' for --threads: give a whole number from 1 up",
     exitusage},
    {"errmemory",
     "relrules: invalid memory size '{VALUE}' for --memory: give bytes from 64K up, with an "
     "optional K, M or G",
     exitusage},
    {"errtemplimitsize",
     "relrules: invalid size '{VALUE}' for --temp-limit: give bytes from 64K up, with an "
     "optional K, M or G",
     exitusage},
    {"errrunonly",
     "relrules: option '{OPTION}' applies to a run only, not to {MODE} (see relrules --help)",
     exitusage},
    {"sqlusageline", "usage: relrules --sql=DIALECT DATABASE (see relrules --help)", exitusage},
    {"errsqldialect", "relrules: unknown SQL dialect '{DIALECT}' (known: {KNOWN})", exitusage},
    {"errreaddb", "relrules: cannot read database file '{PATH}': {REASON}", exitfailure},
    {"erropenout", "relrules: cannot open output file '{PATH}': {REASON}", exitfailure},
    {"errwriteout", "relrules: cannot write output file '{PATH}': {REASON}", exitfailure},
    {"errwriteconsole", "relrules: cannot write standard output: {REASON}", exitfailure},
    {"errsamefile",
     "relrules: output file '{OUTPUT}' is the database file '{DATABASE}'; refusing to overwrite it",
     exitfailure},
    {"errwriteprofile", "relrules: cannot write profile file '{PATH}': {REASON}", exitfailure},
    {"errreadprofile", "relrules: cannot read profile file '{PATH}': {REASON}", exitfailure},
    {"errbadprofile", "relrules: profile file '{PATH}', line {N}: {REASON}", exitfailure},
    {"errwritereport", "relrules: cannot write report file '{PATH}': {REASON}", exitfailure},
    {"errtempfile", "relrules: cannot write temporary file in '{DIR}': {REASON}", exitfailure},
    {"errtemplimit", "relrules: temporary files in '{DIR}' passed the limit of {SIZE}",
     exitfailure},
    {"erroutofmemory", "relrules: out of memory", exitfailure},
    {"errinternal", "relrules: {TEXT}", exitfailure},
    {"errsqlwidth",
     "relrules: cannot translate relation '{NAME}': row {N} holds {V} values but the relation "
     "has {C} columns",
     exitfailure},
    {"errsqlnul", "relrules: cannot translate relation '{NAME}': a name or value holds a NUL byte",
     exitfailure},
    {"errsqlutf8",
     "relrules: cannot translate relation '{NAME}' for {DIALECT}: a name or value is not valid "
     "UTF-8",
     exitfailure},
    {"errsqlcolumns",
     "relrules: cannot translate relation '{NAME}' for {DIALECT}: {N} columns, more than the "
     "{MAX} it allows",
     exitfailure},
    {"warncutschema",
     "relrules: warning: relation '{NAME}': the file ends inside its schema line; kept what was "
     "read",
     std::nullopt},
    {"warnbadhead", "relrules: warning: rule {N}: no head of the form name(...); rule skipped",
     std::nullopt},
    {"warnnorelation",
     "relrules: warning: rule {N}: no relation named '{NAME}'; it contributes no rows",
     std::nullopt},
    {"warnmergewidth",
     "relrules: warning: rule {N}: derived {C} columns but '{NAME}' has {H}; its rows are not "
     "added",
     std::nullopt},
};

// The entry of the message called `name`; naming a message that is not in the
// table does not compile.
consteval const message& messagenamed(std::string_view name) {
  for (const message& m : messages)
    if (m.name == name) return m;
  throw "no message of that name";
}

// The synopsis line, without the pointer to --help.
inline constexpr std::string_view synopsis = "usage: relrules [OPTION]... DATABASE OUTPUT";
// What is written when the operands are not exactly DATABASE OUTPUT.
inline constexpr std::string_view usageline = messagenamed("usageline").text;
static_assert(usageline.starts_with(synopsis));
// What --sql writes when it is not given exactly one path.
inline constexpr std::string_view sqlusageline = messagenamed("sqlusageline").text;
// What is written when --check is not given exactly one operand.
inline constexpr std::string_view usagecheck = messagenamed("usagecheck").text;
// What is written when --explain is not given exactly one operand.
inline constexpr std::string_view usageexplain = messagenamed("usageexplain").text;
// What is written when --profile-html is not given exactly two operands.
inline constexpr std::string_view usagereport = messagenamed("usagereport").text;

// The synopsis and a short summary of the options and the file format, for --help.
std::string helptext();
// "relrules VERSION".
std::string versiontext();

// Errors of the command line (exit status 2). `option` is the argument as
// written, for a long option up to any '='.
std::string errunknownoption(std::string_view option);
std::string erroptionvalue(std::string_view option);
std::string errneedsvalue(std::string_view option);
std::string errthreads(std::string_view value);
std::string errmemory(std::string_view value);
std::string errtemplimitsize(std::string_view value);
// `option` (--threads, --memory, ...) given with `mode` (--sql, --check).
std::string errrunonly(std::string_view option, std::string_view mode);

// --sql with a dialect not in `known` (exit status 2), and its refusals to
// translate a database (exit status 1), which write the relation's name as
// visible bytes (visible.h).
std::string errsqldialect(std::string_view dialect, std::string_view known);
std::string errsqlwidth(std::string_view relation, size_t row, size_t values, size_t columns);
std::string errsqlnul(std::string_view relation);
std::string errsqlutf8(std::string_view relation, std::string_view dialect);
std::string errsqlcolumns(std::string_view relation, std::string_view dialect, size_t columns,
                          size_t most);

// Errors that stop the run (exit status 1). `reason` is the system's text.
// Control bytes in a path are written as escapes, so that each error is one
// line.
std::string errreaddb(std::string_view path, std::string_view reason);
std::string erropenout(std::string_view path, std::string_view reason);
std::string errwriteout(std::string_view path, std::string_view reason);
std::string errwriteconsole(std::string_view reason);
std::string errsamefile(std::string_view dbpath, std::string_view outpath);
// The profile file of --profile, and the files of --profile-html: `line`
// counts from 1, `reason` says what is wrong with it.
std::string errwriteprofile(std::string_view path, std::string_view reason);
std::string errreadprofile(std::string_view path, std::string_view reason);
std::string errbadprofile(std::string_view path, size_t line, std::string_view reason);
std::string errwritereport(std::string_view path, std::string_view reason);
// A temporary file in `dir` could not be made, written or read back.
std::string errtempfile(std::string_view dir, std::string_view reason);
// The temporary files in `dir` would pass the cap, written as `size`.
std::string errtemplimit(std::string_view dir, std::string_view size);
std::string erroutofmemory();
std::string errinternal(std::string_view what);

// Warnings: the run goes on and ends with status 0. Names in them are
// written as visible bytes (visible.h).
std::string warncutschema(std::string_view relation);
std::string warnbadhead(idx rulenumber);
std::string warnnorelation(idx rulenumber, std::string_view relation);
std::string warnmergewidth(idx rulenumber, std::string_view relation, idx heldcolumns,
                           idx derivedcolumns);

}  // namespace relrules
