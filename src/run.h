// One whole run over a database held in memory: the reading phase, the rule
// phase and the final listing. The caller owns the files; run only writes to
// the three sinks and never fails on its own.
#pragma once

#include <memory>
#include <string>

#include "writer.h"

namespace relrules {

struct runio {
  writer& output;   // the output file: relations, flushed after each one
  writer& console;  // standard output: rule echo and diagnostics, per line
  writer& errors;   // standard error: warnings, per line
};

// Processes `database` (the complete bytes of the database file).
void run(std::shared_ptr<const std::string> database, runio io);

}  // namespace relrules
