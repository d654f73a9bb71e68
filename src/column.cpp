#include "column.h"

#include <memory>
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

namespace {

// Up to this many right columns, each left column is compared with each
// right one: no index to build, and still linear in the left's width.
constexpr idx fewcolumns = 8;

bool same(const column& a, const column& b) {
  return a.kind == b.kind && a.name == b.name;
}

// The pairs of a join whose right side has few columns; matched[j] is set
// for every right column j of a pair.
void pairsbyscan(const columns& left, const columns& right, joinshape& s, bool* matched) {
  for (idx i = 0; i < left.size(); ++i)
    for (idx j = 0; j < right.size(); ++j)
      if (same(left[i], right[j])) {
        s.pairs.push_back({i, j});
        matched[j] = true;
      }
}

// The same through an index of the right columns by name and kind.
void pairsbyindex(const columns& left, const columns& right, joinshape& s, bool* matched) {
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
  for (idx i = 0; i < left.size(); ++i) {
    const auto hit = first.find({left[i].name, left[i].kind});
    if (hit == first.end()) continue;
    for (idx j = hit->second; j < right.size(); j = next[j]) {
      s.pairs.push_back({i, j});
      matched[j] = true;
    }
  }
}

}  // namespace

joinshape joincolumns(const columns& left, const columns& right) {
  joinshape s;
  bool few[fewcolumns] = {};
  std::unique_ptr<bool[]> many;
  bool* matched = few;
  if (right.size() <= fewcolumns) {
    pairsbyscan(left, right, s, matched);
  } else {
    many = std::make_unique<bool[]>(right.size());
    matched = many.get();
    pairsbyindex(left, right, s, matched);
  }
  idx kept = 0;
  for (idx j = 0; j < right.size(); ++j) kept += !matched[j];
  s.rightkept.reserve(kept);
  s.result.reserve(left.size() + kept);
  s.result.insert(s.result.end(), left.begin(), left.end());
  for (idx j = 0; j < right.size(); ++j)
    if (!matched[j]) {
      s.rightkept.push_back(j);
      s.result.push_back(right[j]);
    }
  return s;
}

columns pickcolumns(const columns& header, const std::vector<int32_t>& extrakinds,
                    const std::vector<idx>& positions) {
  columns out;
  out.reserve(positions.size());
  for (idx p : positions) {
    if (p < header.size()) {
      out.push_back(header[p]);
      continue;
    }
    const idx extra = p - header.size();
    out.push_back({{}, extra < extrakinds.size() ? extrakinds[extra] : 0});
  }
  return out;
}

std::vector<idx> allcolumns(idx n) {
  std::vector<idx> cols(n);
  for (idx i = 0; i < n; ++i) cols[i] = i;
  return cols;
}

}  // namespace relrules
