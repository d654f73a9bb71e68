// Projection and selection: each reads one relation and returns a new one
// named "proba", never changing its source.
#pragma once

#include <string_view>
#include <vector>

#include "table.h"

namespace relrules {

// The relation's rows reduced to `positions` (in that order, repeats
// allowed); column k takes name and kind from the source column at
// positions[k]. One result row per source row, in order. Both work on large
// relations with up to `threads` threads.
table project(const table& source, const std::vector<idx>& positions, unsigned threads);

// The rows whose value in column `col` compares with `constant` as `op` says
// ('=' equal, '<' sorts before, '>' sorts after, any other passes every row),
// in source order, then reduced to `positions` as project does.
table selectproject(const table& source, char op, std::string_view constant, idx col,
                    const std::vector<idx>& positions, unsigned threads);

// Whether `v` passes the comparison `op` against `constant`.
inline bool passes(value v, char op, std::string_view constant) {
  const int c = comparevalues(v, constant);
  return op == '=' ? c == 0 : op == '<' ? c < 0 : op == '>' ? c > 0 : true;
}

}  // namespace relrules
