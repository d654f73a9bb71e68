/*
 * Finds, makes and drops kept indexes while holding bytes_ equal to the sum of their bytes(),
 * remembered probings included, so that make() and remember() can refuse what would pass the
 * limit.
 */
#include "keyindex.h"

namespace relrules {

keptindex* keycache::find(idx rel, const std::vector<idx>& cols) {
  auto it = kept_.find(rel);
  if (it == kept_.end()) return nullptr;
  for (const std::unique_ptr<keptindex>& k : it->second)
    if (k->cols == cols) return k.get();
  return nullptr;
}

keptindex* keycache::make(idx rel, const rowstore& rows, const std::vector<idx>& cols,
                          unsigned threads) {
  // What the index will take, checked before it is made.
  const uint64_t n = rows.size();
  const uint64_t bytes = keyindex<uint32_t>::bytesfor(n);
  // Positions are kept in 32 bits, so 2^32 rows or more are refused whatever the limit.
  if (n >= (uint64_t{1} << 32) || bytes_ + bytes > limit_) return nullptr;
  auto k = std::make_unique<keptindex>(rows, cols, threads);
  bytes_ += k->bytes();
  kept_[rel].push_back(std::move(k));
  return kept_[rel].back().get();
}

void keycache::remember(keptindex& k, keptindex::probing p) {
  bytes_ -= k.last.matched.size();
  // The old result goes first: if the new one does not fit, none is left.
  k.last = {};
  if (bytes_ + p.matched.size() > limit_) return;
  bytes_ += p.matched.size();
  k.last = std::move(p);
}

void keycache::drop(idx rel) {
  auto it = kept_.find(rel);
  if (it == kept_.end()) return;
  for (const std::unique_ptr<keptindex>& k : it->second) bytes_ -= k->bytes();
  kept_.erase(it);
}

}  // namespace relrules
