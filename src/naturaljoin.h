// The natural join of two relations, done in memory (join.h) or in pieces
// through temporary files (external.h): the choice between the two is made
// here, above both, so that neither calls the other's entry point.
#pragma once

#include "join.h"
#include "options.h"
#include "table.h"

namespace relrules {

// Joins `left` and `right` on every pair of a left and a right column with the
// same name and the same kind: `shape`, their joincolumns (column.h), worked
// out once by the caller (a rule's plan), with `result`, the columns that
// joincolumns gives the result (the left columns followed by the right
// columns that match no left column). The result, named "result", has those
// columns and holds the rows made of a left row and a right row that agree
// on every matched pair. Row order and repeats are unspecified
// (printing sorts and drops repeats). With no matched pair it is the
// Cartesian product. Relations with rows in temporary files, or too large
// for the memory budget together, are joined in pieces (external.h); else in
// memory (join.h), the result's rows past the budget going to temporary files;
// `settings` give the budget, temporary directory and threads.
// `held`, when set, names the held relation whose rows the right's are (see
// join.h); only the in-memory join uses it.
table join(const table& left, const table& right, const joinshape& shape, const columns& result,
           const options& settings, const heldside& held = {});

}  // namespace relrules
