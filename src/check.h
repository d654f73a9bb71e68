// relrules --check: finds the mistakes in a database file that a run would
// take silently, without evaluating any rule on rows.
#pragma once

#include <string_view>
#include <vector>

#include "findings.h"

namespace relrules {

// Every finding about `bytes` (a whole database file), ordered by line and
// then column; empty when nothing was found. Linear in the size of the file.
std::vector<finding> checkdatabase(std::string_view bytes);

}  // namespace relrules
