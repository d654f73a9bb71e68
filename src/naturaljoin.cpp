#include "naturaljoin.h"

#include "external.h"
#include "join.h"

namespace relrules {

table join(const table& left, const table& right, const joinshape& shape, const columns& result,
           const options& settings) {
  if (joinsexternally(left, right, shape, settings))
    return joinexternal(left, right, shape, result, settings);
  table out = joininmemory(left, right, shape, result, settings.threads);
  fitbudget(out, settings);
  return out;
}

}  // namespace relrules
