#include "catalogue.h"

namespace relrules {

void catalogue::add(table t) {
  byname_[t.name()].push_back(tables_.size());
  tables_.push_back(std::move(t));
}

const std::vector<idx>& catalogue::positions(const std::string& name) const {
  static const std::vector<idx> none;
  auto it = byname_.find(name);
  return it == byname_.end() ? none : it->second;
}

void catalogue::print(idx i, writer& out) {
  tables_[i].print(out);
  out.flush();
}

}  // namespace relrules
