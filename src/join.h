// The natural join of two relations held in memory: the kernels that
// naturaljoin.h uses for relations that fit, and external.h for each piece
// of the ones that do not.
#pragma once

#include <vector>

#include "table.h"

namespace relrules {

class keycache;

// A join's right side that is a held relation's rows projected row for row:
// the relation, its position in the catalogue, the relation's column that
// each right column is, and the cache of the relation's kept indexes.
struct heldside {
  const table* relation = nullptr;
  idx position = 0;
  std::vector<idx> positions;
  keycache* cache = nullptr;
};

// The natural join (see naturaljoin.h) of the rows `left` and `right` hold in
// memory (runs are not read), without regard to the budget, as `shape` (their
// joincolumns) says, the result's columns being `result`. Each side's rows
// are read on its header's columns (width()); missing values read as the
// empty string.
// Cost grows with the sizes of the inputs and the output: the smaller relation
// is hashed on its matched columns and the other one's rows are streamed; the
// right one up to twice the left's size when streaming the left in its order
// gives a sorted, distinct result.
// When every right column is matched, the result is the agreeing left rows,
// each once, sharing left's cells when that is all of them. Large sides are
// hashed and probed by up to `threads` threads.
// When `held` names a held relation whose rows are the right's, row for row,
// the join may index it once for several rules (see keyindex.h).
table joininmemory(const table& left, const table& right, const joinshape& shape,
                   const columns& result, unsigned threads, const heldside& held = {});

}  // namespace relrules
