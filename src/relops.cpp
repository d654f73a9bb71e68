#include "relops.h"

namespace relrules {
namespace {

// The empty result: the listed columns, with their names and kinds.
table frame(const table& source, const std::vector<idx>& positions) {
  std::vector<std::string> names;
  std::vector<int32_t> kinds;
  names.reserve(positions.size());
  kinds.reserve(positions.size());
  for (idx p : positions) {
    names.emplace_back(source.nameat(p));
    kinds.push_back(source.kindat(p));
  }
  return table("proba", std::move(names), std::move(kinds));
}

}  // namespace

table project(const table& source, const std::vector<idx>& positions) {
  table r = frame(source, positions);
  r.rows() = rowstore::projection(source.rows(), positions);
  return r;
}

table selectproject(const table& source, char op, std::string_view constant, idx col,
                    const std::vector<idx>& positions) {
  table r = frame(source, positions);
  const rowstore& in = source.rows();
  rowstore& out = r.rows();
  out.reserve(0, in.size() * positions.size());
  rowstore::appender add(out, in);
  for (idx i = 0; i < in.size(); ++i)
    if (passes(valueat(in.at(i), col), op, constant)) add.project(i, positions);
  return r;
}

}  // namespace relrules
