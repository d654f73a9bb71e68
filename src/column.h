// A column as every unit sees it (a name and a kind), and the natural join's
// rule for which columns match and which the result keeps.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "idx.h"

namespace relrules {

// A relation's column: its name as written and its kind (1 quoted, 0 bare).
struct column {
  std::string name;
  int32_t kind = 0;
  bool operator==(const column&) const = default;
};
using columns = std::vector<column>;

// A left and a right column with the same name and kind.
struct matchpair {
  idx left;   // left column position
  idx right;  // right column position (not offset by the left width)
  bool operator==(const matchpair&) const = default;
};

// How two relations join: the matched pairs, ordered by left then right
// column; the right columns the result keeps after all the left ones; the
// result's columns. With no pair the join is the product and keeps every
// right column; with every right column matched it is a semi-join.
struct joinshape {
  std::vector<matchpair> pairs;
  std::vector<idx> rightkept;
  columns result;
  bool product() const { return pairs.empty(); }
  bool semi() const { return !pairs.empty() && rightkept.empty(); }
};

// The join of `left` and `right` on every pair of columns with the same name
// and kind. Time is linear in the number of columns and of pairs.
joinshape joincolumns(const columns& left, const columns& right);

// The columns of a projection on `positions` of a relation whose header is
// `header` and whose values past it have the kinds `extrakinds`: column k is
// header[positions[k]], or past the header an unnamed column of the extra
// kind there (kind 0 past those too).
columns pickcolumns(const columns& header, const std::vector<int32_t>& extrakinds,
                    const std::vector<idx>& positions);

// The columns 0 .. n-1 (every column of a relation of n, in place).
std::vector<idx> allcolumns(idx n);

}  // namespace relrules
