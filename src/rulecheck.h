// The rules as --check sees them: each rule line's syntax, and the columns
// (names and kinds) of every intermediate and derived relation, worked out
// the way the evaluation (eval.h) builds them, without any row.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "column.h"
#include "datacheck.h"
#include "findings.h"

namespace relrules {

using shape = columns;

struct rulecheck {
  std::vector<finding> findings;  // rule by rule, in file order
  // Every relation after the last rule, in the run's catalogue order: those of
  // the file, then each derived one.
  std::vector<std::pair<std::string, shape>> relations;
};

// Checks `rules`, in order, against `relations` (those of the file) and the
// relations that earlier rules derive. Cost is linear in the rules' text and
// the number of relations, times the arguments of one rule.
rulecheck checkrules(const std::vector<ruleline>& rules,
                     const std::vector<relationshape>& relations);

}  // namespace relrules
