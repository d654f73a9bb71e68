// Rule evaluation: a rule's plan (plan.h) executed over rows, its result
// stored.
#pragma once

#include "catalogue.h"
#include "plan.h"
#include "rule.h"
#include "writer.h"

namespace relrules {

// What one step of a plan did, as --profile reports it.
struct stepcounts {
  idx step = 0;          // its position in the plan, from 0
  uint64_t rowsin = 0;   // rows it read: its relation's, both sides' of a join, the merged ones
  uint64_t rowsout = 0;  // rows it made, repeats kept; a merge: the rows it added
  // Rows that its inputs and its result hold in memory together when it
  // ends (rows in temporary files not counted).
  uint64_t peakrows = 0;
  uint64_t tempwritten = 0, tempread = 0;  // bytes to and from temporary files
  double seconds = 0;                      // wall time
};

// Told of each step once it is done, on the thread that evaluates.
class stepobserver {
 public:
  virtual ~stepobserver() = default;
  virtual void stepdone(const plan& p, const stepcounts& counts) = 0;
};

// Where an evaluation writes: diagnostic lines to `console` (flushed after
// each line), warnings to `errors`; `steps`, when set, is told of each step.
struct evalio {
  writer& console;
  writer& errors;
  stepobserver* steps = nullptr;
};

// Executes plan `p` against `tables`, one step after another: prints each
// step's lines and warnings, builds its rows (unless a rewrite removed it),
// and finally stores the result as the merge step says.
void execute(const plan& p, catalogue& tables, const evalio& io);

// Evaluates rule `r` (number `rulenumber`, counted from 1, on that line)
// against `tables`: its plan, rewritten, executed. The intermediate relations
// are the constant and condition selections per atom, "temp" relations for
// conditions no atom takes up and head projections, joined left to right;
// the result is named after the head and appended, or its rows are added to
// the last held relation of that name. An atom naming no relation, and a
// merge into a relation of another column count, each get a warning on
// `errors`; the run goes on.
void evaluate(const rule& r, idx rulenumber, catalogue& tables, const evalio& io);

}  // namespace relrules
