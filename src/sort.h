// Normalising a relation's rows: byte order, repeats dropped.
#pragma once

#include "rowstore.h"

namespace relrules {

// Sorts the rows of `rows` into byte order (rows compare value by value, a
// shorter row first on a tie) and drops repeated rows, in place: rows of one
// width are spread into cache-sized pieces by their bytes, each piece sorted
// by a radix sort over the value bytes. Takes 4 bytes a row besides the cells
// for rows of one width, 8 for rows of differing widths (16 from 2^31 rows
// on). Rows already normal are left alone. Large relations are sorted by up
// to `threads` threads.
void normalise(rowstore& rows, unsigned threads);

}  // namespace relrules
