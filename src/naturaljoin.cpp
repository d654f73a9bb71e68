#include "naturaljoin.h"

#include "external.h"
#include "join.h"

namespace relrules {

table join(const table& left, const table& right, const options& settings) {
  if (joinsexternally(left, right, settings)) return joinexternal(left, right, settings);
  table out = joininmemory(left, right, settings.threads);
  fitbudget(out, settings);
  return out;
}

}  // namespace relrules
