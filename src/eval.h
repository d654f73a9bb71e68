// Rule evaluation: a rule's plan (plan.h) executed over rows, its result
// stored.
#pragma once

#include "catalogue.h"
#include "plan.h"
#include "rule.h"
#include "writer.h"

namespace relrules {

// Where an evaluation writes: diagnostic lines to `console` (flushed after
// each line), warnings to `errors`.
struct evalio {
  writer& console;
  writer& errors;
};

// Executes plan `p` against `tables`, one step after another: prints each
// step's lines and warnings, builds its rows (unless a rewrite removed it),
// and finally stores the result as the merge step says.
void execute(const plan& p, catalogue& tables, evalio io);

// Evaluates rule `r` (number `rulenumber`, counted from 1, on that line)
// against `tables`: its plan, rewritten, executed. The intermediate relations
// are the constant and condition selections per atom, "temp" relations for
// conditions no atom takes up and head projections, joined left to right;
// the result is named after the head and appended, or its rows are added to
// the last held relation of that name. An atom naming no relation, and a
// merge into a relation of another column count, each get a warning on
// `errors`; the run goes on.
void evaluate(const rule& r, idx rulenumber, catalogue& tables, evalio io);

}  // namespace relrules
