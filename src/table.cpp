#include "table.h"

#include "external.h"
#include "relops.h"
#include "sort.h"
#include "textform.h"

namespace relrules {

columns table::columnsandkinds() const {
  columns out;
  out.reserve(columnnames_.size());
  for (idx i = 0; i < columnnames_.size(); ++i) out.push_back({columnnames_[i], kindat(i)});
  return out;
}

table::table(std::string name, std::vector<std::string> columns)
    : tablename_(std::move(name)),
      columnnames_(std::move(columns)),
      kinds_(columnnames_.size(), 1) {}

table::table(std::string name, std::vector<std::string> columns, std::vector<int32_t> kinds)
    : tablename_(std::move(name)), columnnames_(std::move(columns)), kinds_(std::move(kinds)) {}

void table::print(writer& out, const options& settings) {
  if (spilled()) {
    printspilled(*this, out, settings);
    return;
  }
  normalise(rows_, settings.threads);
  writerelation(out, tablename_, columnnames_, kinds_, rows_, settings.threads);
}

table table::select(const std::vector<idx>& positions, const options& settings) const {
  if (spilled()) return projectspilled(*this, positions, settings);
  table t = project(*this, positions, settings.threads);
  fitbudget(t, settings);
  return t;
}

table table::select(char op, std::string_view constant, idx col, const std::vector<idx>& positions,
                    const options& settings) const {
  if (spilled()) return selectspilled(*this, op, constant, col, positions, settings);
  table t = selectproject(*this, op, constant, col, positions, settings.threads);
  fitbudget(t, settings);
  return t;
}

const std::shared_ptr<tempfile>& table::spillfile(const options& settings) {
  if (!spillfile_) spillfile_ = std::make_shared<tempfile>(settings);
  return spillfile_;
}

}  // namespace relrules
