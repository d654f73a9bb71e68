// Natural join of two relations.
#pragma once

#include "table.h"

namespace relrules {

// Joins `left` and `right` on every pair of a left and a right column with the
// same name and the same kind (all pairs, ordered by left then right column).
// The result, named "result", has the left columns followed by the right
// columns that match no left column, and holds the rows made of a left row
// and a right row that agree on every matched pair. Row order and repeats are
// unspecified (printing sorts and drops repeats). With no matched pair it is
// the Cartesian product with all left then all right columns. Column counts
// are the numbers of column names; missing kinds read as 0 and missing values
// as the empty string.
// Cost grows with the sizes of the inputs and the output: the smaller relation
// is hashed on its matched columns and the other one's rows are streamed.
// When every right column is matched, the result is the agreeing left rows,
// each once, sharing left's cells when that is all of them.
// Relations with rows in temporary files, or too large for the memory
// budget together, are joined in pieces (external.h); the result's rows
// past the budget go to temporary files.
table join(const table& left, const table& right);

// The same for rows held in memory only (runs are not read), without regard
// to the budget.
table joininmemory(const table& left, const table& right);

}  // namespace relrules
