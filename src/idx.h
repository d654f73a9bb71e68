// The one type for positions and counts: rows, columns, relations, rules and
// the parts of a rule.
#pragma once

#include <cstddef>

namespace relrules {

using idx = std::size_t;

}  // namespace relrules
