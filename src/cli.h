// The command line: relrules [OPTION]... DATABASE OUTPUT, read with
// getopt_long into a commandline that main() carries out.
#pragma once

#include <string>
#include <vector>

#include "budget.h"
#include "messages.h"
#include "options.h"
#include "parallel.h"
#include "sqldialect.h"

namespace relrules {

// What the command line asks for.
enum class task {
  run,      // evaluate `database` into `output`
  help,     // print helptext() on standard output
  version,  // print versiontext() on standard output
  check,    // report the mistakes found in `database` on standard error
  explain,  // print the plan of every rule of `database` on standard output
  refuse,   // print `complaint` on standard error and end with `status`
  sql,      // write the SQL script of `database` for `dialect` on standard output
  report,   // write the HTML report of the profile `database` into `output`
};

struct commandline {
  task what = task::run;
  std::string database;
  std::string output;
  // --threads N, --memory SIZE, --tmpdir DIR, --temp-limit SIZE
  options settings{availablecpus(), defaultbudget(), defaulttmpdir(), 0};
  const sqldialect* dialect = nullptr;  // --sql=DIALECT: then the one operand is `database`
  bool check = false;                   // --check: one operand, the database, and no output file
  bool explain = false;                 // --explain: one operand, the database
  std::string complaint;                // one line, without the line end
  bool progress = false;                // --progress: a status line on standard error
  std::string profile;                  // --profile FILE: the run's profile; empty: none
  exitcode status = exitok;
};

// Reads `args`, the arguments after the program name. Options may stand
// anywhere before "--"; the first --help, -h, --version, unknown option or
// misused option decides. Otherwise exactly two operands must remain, or,
// with --check or --explain, exactly one (the database); with --profile-html, the profile
// and the report. --progress and --profile go with a run only. Long
// options are taken only when written in full.
//
// To add an option: a field above, an entry in the option list of cli.cpp and
// a case in its loop that fills the field.
commandline parseargs(const std::vector<std::string>& args);

}  // namespace relrules
