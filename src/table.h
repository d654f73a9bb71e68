// The relation record: a name, column names, column kinds and rows of text
// values, with its text form (print) and the two select operations.
//
// The rows live in a rowstore (see rowstore.h), which owns their storage and
// layout, and, past the memory budget, in runs in temporary files (spill.h);
// copying a table is cheap and behaves as a deep copy. The record
// enforces no relation between the lengths of the column names, the kinds and
// the rows; reads past the end of any of them yield the empty string (values,
// column names) or kind 0, never memory outside the record.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "column.h"
#include "options.h"
#include "rowstore.h"
#include "spill.h"
#include "writer.h"

namespace relrules {

class table {
 public:
  table() = default;
  // Every column starts out quoted (kind 1).
  table(std::string name, std::vector<std::string> columns);
  // Kinds are taken as given, whatever their number.
  table(std::string name, std::vector<std::string> columns, std::vector<int32_t> kinds);

  void rename(std::string name) { tablename_ = std::move(name); }
  const std::string& name() const { return tablename_; }
  // Rows held in memory (those in runs are not counted).
  idx rowcount() const { return rows_.size(); }

  const std::vector<int32_t>& kinds() const { return kinds_; }
  void setkinds(std::vector<int32_t> kinds) { kinds_ = std::move(kinds); }
  void clearkinds() { kinds_.clear(); }
  const std::vector<std::string>& columnnames() const { return columnnames_; }
  // Every column with its kind (kind 0 past the kinds list).
  columns columnsandkinds() const;

  // Kind at `pos`, 0 beyond the kinds list; column name at `pos`, empty beyond.
  int32_t kindat(idx pos) const { return pos < kinds_.size() ? kinds_[pos] : 0; }
  std::string_view nameat(idx pos) const {
    return pos < columnnames_.size() ? std::string_view(columnnames_[pos]) : std::string_view{};
  }

  // Row `i`, i < rowcount(); the view is valid until rows are added.
  row rowat(idx i) const { return rows_.at(i); }
  const rowstore& rows() const { return rows_; }
  rowstore& rows() { return rows_; }

  // Appends a row of any length; the values are copied.
  void addrow(const std::vector<std::string>& values) { rows_.addrow(values); }
  // Appends every row of `other`, in its order, sharing its storage (and
  // its runs).
  void addrows(const table& other) {
    rows_.addrows(other.rows_);
    runs_.insert(runs_.end(), other.runs_.begin(), other.runs_.end());
  }

  // Rows written out to temporary files, besides rows().
  const std::vector<run>& runs() const { return runs_; }
  bool spilled() const { return !runs_.empty(); }
  void addrun(run r) { runs_.push_back(std::move(r)); }
  // Replaces the runs; later ones go to a new file, so that a file no run
  // refers to any more is closed.
  void setruns(std::vector<run> runs) {
    runs_ = std::move(runs);
    spillfile_.reset();
  }
  // The file this relation's runs are written to, made at first use and
  // shared with copies; made as `settings` say.
  const std::shared_ptr<tempfile>& spillfile(const options& settings);

  // Sorts the rows into byte order and drops repeated rows, in place, then
  // writes the text form (see textform.h); runs are merged in. Every
  // operation below takes the run's settings: threads, budget (results past
  // it go to temporary files) and temporary directory.
  void print(writer& out, const options& settings);

  // Projection on `positions` (in that order, repeats allowed). Result named
  // "proba"; column k takes name and kind from the source column at
  // positions[k]; one result row per source row.
  table select(const std::vector<idx>& positions, const options& settings) const;
  // Selection on column `col` against `constant` with op '=', '<' or '>'
  // (any other op passes every row), then the same projection.
  table select(char op, std::string_view constant, idx col, const std::vector<idx>& positions,
               const options& settings) const;

 private:
  std::string tablename_;
  std::vector<std::string> columnnames_;
  std::vector<int32_t> kinds_;
  rowstore rows_;
  std::vector<run> runs_;
  std::shared_ptr<tempfile> spillfile_;
};

}  // namespace relrules
