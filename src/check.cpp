/*
 * Scans the data first, since the rule check takes the rule lines and relations that scan
 * collects, then merges both lists of findings by position.
 */
#include "check.h"

#include <algorithm>

#include "datacheck.h"
#include "rulecheck.h"

namespace relrules {

std::vector<finding> checkdatabase(std::string_view bytes) {
  filelayout layout = checkdata(bytes);
  rulecheck rules = checkrules(layout.rules, layout.relations);
  std::vector<finding> all = std::move(rules.findings);
  all.insert(all.end(), std::make_move_iterator(layout.findings.begin()),
             std::make_move_iterator(layout.findings.end()));
  // Stable, so at the same line and column rule findings stay ahead of data findings; those with
  // column 0 come first on their line.
  std::stable_sort(all.begin(), all.end(), [](const finding& a, const finding& b) {
    return a.line != b.line ? a.line < b.line : a.column < b.column;
  });
  return all;
}

}  // namespace relrules
