// Rule evaluation: turns a parsed rule into a derived relation and stores it.
#pragma once

#include "catalogue.h"
#include "rule.h"
#include "writer.h"

namespace relrules {

// Where an evaluation writes: diagnostic lines to `console` (flushed after
// each line), warnings to `errors`.
struct evalio {
  writer& console;
  writer& errors;
};

// Evaluates rule `r` (number `rulenumber`, counted from 1) against `tables`:
// builds the intermediate relations (constant and condition selections per
// atom, "temp" relations for conditions no atom takes up, head projections),
// joins them left to right, names the result after the head and appends it,
// or adds its rows to the last held relation of that name. An atom naming no
// relation, and a merge into a relation of another column count, each get a
// warning on `errors`; the run goes on.
void evaluate(const rule& r, idx rulenumber, catalogue& tables, evalio io);

}  // namespace relrules
