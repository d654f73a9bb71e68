// The natural join of two relations held in memory: the kernels that
// naturaljoin.h uses for relations that fit, and external.h for each piece
// of the ones that do not.
#pragma once

#include "table.h"

namespace relrules {

// The natural join (see naturaljoin.h) of the rows `left` and `right` hold in
// memory (runs are not read), without regard to the budget, as `shape` (their
// joincolumns) says, the result's columns being `result`. Each side's rows
// are read on its header's columns (width()); missing values read as the
// empty string.
// Cost grows with the sizes of the inputs and the output: the smaller relation
// is hashed on its matched columns and the other one's rows are streamed.
// When every right column is matched, the result is the agreeing left rows,
// each once, sharing left's cells when that is all of them. Large sides are
// hashed and probed by up to `threads` threads.
table joininmemory(const table& left, const table& right, const joinshape& shape,
                   const columns& result, unsigned threads);

}  // namespace relrules
