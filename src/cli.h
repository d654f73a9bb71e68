// The command line: relrules [OPTION]... DATABASE OUTPUT, read with
// getopt_long into a commandline that main() carries out.
#pragma once

#include <string>
#include <vector>

#include "messages.h"

namespace relrules {

// What the command line asks for.
enum class task {
  run,      // evaluate `database` into `output`
  help,     // print helptext() on standard output
  version,  // print versiontext() on standard output
  refuse,   // print `complaint` on standard error and end with `status`
};

struct commandline {
  task what = task::run;
  std::string database;
  std::string output;
  std::string complaint;  // one line, without the line end
  exitcode status = exitok;
};

// Reads `args`, the arguments after the program name. Options may stand
// anywhere before "--"; the first --help, -h, --version, unknown option or
// misused option decides. Otherwise exactly two operands must remain. Long
// options are taken only when written in full.
//
// To add an option: a field above, an entry in the option list of cli.cpp and
// a case in its loop that fills the field.
commandline parseargs(const std::vector<std::string>& args);

}  // namespace relrules
