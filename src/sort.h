// Normalising a relation's rows: byte order, repeats dropped.
#pragma once

#include "rowstore.h"

namespace relrules {

// Sorts the rows of `rows` into byte order (rows compare value by value, a
// shorter row first on a tie) and drops repeated rows, in place: a radix sort
// over the value bytes, with small groups compared whole. Takes 8 bytes a row
// besides the cells (16 from 2^31 rows on). Rows already normal are left
// alone. Large relations are sorted by up to `threads` threads.
void normalise(rowstore& rows, unsigned threads);

}  // namespace relrules
