#include "table.h"

#include "relops.h"
#include "sort.h"
#include "textform.h"

namespace relrules {

table::table(std::string name, std::vector<std::string> columns)
    : tablename_(std::move(name)), names_(std::move(columns)), sch_(names_.size(), 1) {}

table::table(std::string name, std::vector<std::string> columns, std::vector<int32_t> kinds)
    : tablename_(std::move(name)), names_(std::move(columns)), sch_(std::move(kinds)) {}

void table::print(writer& out) {
  normalise(rows_);
  writerelation(out, tablename_, names_, sch_, rows_);
}

table table::select(const std::vector<idx>& positions) const {
  return project(*this, positions);
}

table table::select(char op, std::string_view constant, idx col,
                    const std::vector<idx>& positions) const {
  return selectproject(*this, op, constant, col, positions);
}

}  // namespace relrules
