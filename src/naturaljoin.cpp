#include "naturaljoin.h"

#include "external.h"
#include "join.h"

namespace relrules {

table join(const table& left, const table& right) {
  if (joinsexternally(left, right)) return joinexternal(left, right);
  table out = joininmemory(left, right);
  fitbudget(out);
  return out;
}

}  // namespace relrules
