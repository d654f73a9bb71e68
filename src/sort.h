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
//
// Rows of one width with `gatherfrom` bytes of values or more that are
// sorted have those bytes copied as they are sorted, in the new order, into
// one buffer of the store's own, which it holds instead of the storage it
// held before (but for what values of cell::kescaped bytes or more still
// use): reading the rows in order then reads their bytes one after another.
// The store then holds its bytes twice while the old storage lives
// elsewhere.
inline constexpr uint64_t knogather = ~uint64_t{0};
void normalise(rowstore& rows, unsigned threads, uint64_t gatherfrom = knogather);

}  // namespace relrules
