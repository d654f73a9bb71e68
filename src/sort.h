// Normalising a relation's rows: byte order, repeats dropped.
#pragma once

#include "rowstore.h"

namespace relrules {

// Sorts the rows of `rows` into byte order (rows compare value by value, a
// shorter row first on a tie) and drops repeated rows, in place. A radix pass
// on the first eight bytes of each row's first value orders most rows; runs
// of equal prefixes go to a comparison sort. Rows already normal are left
// alone.
void normalise(rowstore& rows);

}  // namespace relrules
