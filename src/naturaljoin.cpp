/*
 * Tests first whether a join must go through temporary files, and otherwise joins in memory.
 */
#include "naturaljoin.h"

#include "external.h"
#include "join.h"

namespace relrules {

table join(const table& left, const table& right, const joinshape& shape, const columns& result,
           const options& settings, const heldside& held) {
  if (joinsexternally(left, right, shape, settings))
    return joinexternal(left, right, shape, result, settings);
  table out = joininmemory(left, right, shape, result, settings.threads, held);
  // joininmemory receives only the thread count, so the budget is applied here.
  fitbudget(out, settings);
  return out;
}

}  // namespace relrules
