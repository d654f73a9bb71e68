#include "catalogue.h"

namespace relrules {

void catalogue::add(table t) {
  byname_[t.name()].push_back(tables_.size());
  tables_.push_back(std::move(t));
  printed_.emplace_back();
}

const std::vector<idx>& catalogue::positions(const std::string& name) const {
  static const std::vector<idx> none;
  auto it = byname_.find(name);
  return it == byname_.end() ? none : it->second;
}

void catalogue::print(idx i, writer& out) {
  const printedtext& last = printed_[i];
  if (last.out == &out && out.copyback(last.from, last.to - last.from)) {
    out.flush();
    return;
  }
  const uint64_t from = out.position();
  tables_[i].print(out);
  out.flush();
  printed_[i] = {&out, from, out.position()};
}

}  // namespace relrules
