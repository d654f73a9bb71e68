/*
 * Printing and both selections branch on whether the table has runs: without runs they work on the
 * rows in memory, otherwise a spilled counterpart takes the whole table, since rows_ alone would
 * miss the rows in the runs. Selections leave their source as it is, while print reorders its own
 * rows.
 */
#include "table.h"

#include <algorithm>
#include <cstddef>

#include "external.h"
#include "relops.h"
#include "sort.h"
#include "textform.h"

namespace relrules {

table::table(std::string name, columns cols)
    : tablename_(std::move(name)), columns_(std::move(cols)) {}

table::table(std::string name, const std::vector<std::string>& names, std::vector<int32_t> kinds)
    : tablename_(std::move(name)) {
  columns_.reserve(names.size());
  for (const std::string& n : names) columns_.push_back({n, 0});
  setkinds(std::move(kinds));
}

void table::setkinds(std::vector<int32_t> kinds) {
  const idx w = columns_.size();
  // With two columns, kinds {1, 0, 3} give the columns 1 and 0 and leave {3} as extra; kinds {1}
  // give 1 and 0 and leave none.
  for (idx j = 0; j < w; ++j) columns_[j].kind = j < kinds.size() ? kinds[j] : 0;
  // The rest stay where they are, moved to the front: a first row of
  // millions of values is not copied.
  kinds.erase(kinds.begin(),
              kinds.begin() + static_cast<std::ptrdiff_t>(std::min(w, kinds.size())));
  extrakinds_ = std::move(kinds);
}

columns table::picked(const std::vector<idx>& positions) const {
  return pickcolumns(columns_, extrakinds_, positions);
}

// Runs and spill file are left out too, so the new table's first run opens a file of its own.
table table::frame() const {
  table t;
  t.tablename_ = tablename_;
  t.columns_ = columns_;
  t.extrakinds_ = extrakinds_;
  return t;
}

void table::print(writer& out, const options& settings) {
  if (spilled()) {
    printspilled(*this, out, settings);
    return;
  }
  normalise(rows_, settings.threads);
  writerelation(out, tablename_, columns_, extrakinds_, rows_, settings.threads);
}

table table::select(const std::vector<idx>& positions, const options& settings) const {
  if (spilled()) return projectspilled(*this, positions, settings);
  table t = project(*this, positions, settings.threads);
  // The result is complete in memory before the budget is applied to it.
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
  // A copy taken before this first use holds no file and later makes its own.
  if (!spillfile_) spillfile_ = std::make_shared<tempfile>(settings);
  return spillfile_;
}

}  // namespace relrules
