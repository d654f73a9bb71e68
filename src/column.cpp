#include "column.h"

#include <string_view>
#include <unordered_map>

namespace relrules {
namespace {

// A column's name and kind as one hash key.
struct columnkey {
  std::string_view name;
  int32_t kind;
  bool operator==(const columnkey&) const = default;
};
struct columnhash {
  size_t operator()(const columnkey& k) const {
    return std::hash<std::string_view>()(k.name) ^
           static_cast<size_t>(k.kind) * 0x9e3779b97f4a7c15ULL;
  }
};

}  // namespace

joinshape joincolumns(const columns& left, const columns& right) {
  // The first right column of each name and kind, and from each right
  // column the next one of its name and kind: one pass over each side
  // instead of comparing every left column with every right one.
  std::unordered_map<columnkey, idx, columnhash> first;
  first.reserve(right.size());
  std::vector<idx> next(right.size(), right.size());
  for (idx j = right.size(); j-- > 0;) {
    auto [at, fresh] = first.try_emplace({right[j].name, right[j].kind}, j);
    if (!fresh) {
      next[j] = at->second;
      at->second = j;
    }
  }
  joinshape s;
  std::vector<bool> matched(right.size(), false);
  for (idx i = 0; i < left.size(); ++i) {
    const auto hit = first.find({left[i].name, left[i].kind});
    if (hit == first.end()) continue;
    for (idx j = hit->second; j < right.size(); j = next[j]) {
      s.pairs.push_back({i, j});
      matched[j] = true;
    }
  }
  s.result = left;
  for (idx j = 0; j < right.size(); ++j)
    if (!matched[j]) {
      s.rightkept.push_back(j);
      s.result.push_back(right[j]);
    }
  return s;
}

std::vector<idx> allcolumns(idx n) {
  std::vector<idx> cols(n);
  for (idx i = 0; i < n; ++i) cols[i] = i;
  return cols;
}

}  // namespace relrules
