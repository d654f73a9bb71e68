// The relation record: a name, its columns (column.h) and rows of text
// values, with its text form (print) and the two select operations.
//
// Columns: header() holds the header's columns, each with its kind. A
// relation read from a file whose first row has more values than its header
// has columns also keeps the kinds of the values past the header
// (extrakinds(), empty for any other relation), which say how values at
// those positions print: print writes the header's names and quotes value j
// when kindat(j) > 0, the kind of column j, else of the j-th value past the
// header, 0 past both; and a selection of such a position makes it an
// unnamed column of that kind (picked). (The extra kinds are not unnamed
// columns of their own, as a first row of millions of values would then
// cost a whole column each instead of one kind.)
//
// The rows live in a rowstore (see rowstore.h), which owns their storage and
// layout, and, past the memory budget, in runs in temporary files (spill.h);
// copying a table is cheap and behaves as a deep copy. Rows may have any
// number of values; reads past the end of a row or of the columns yield the
// empty string (values, column names) or kind 0, never memory outside the
// record.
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
  // A relation whose header is `cols`.
  table(std::string name, columns cols);
  // A relation whose header names are `names`, with kinds as setkinds gives.
  table(std::string name, const std::vector<std::string>& names, std::vector<int32_t> kinds);

  void rename(std::string name) { tablename_ = std::move(name); }
  const std::string& name() const { return tablename_; }
  // Rows held in memory (those in runs are not counted).
  idx rowcount() const { return rows_.size(); }

  // The header's columns, each with its kind.
  const columns& header() const { return columns_; }
  idx width() const { return columns_.size(); }
  // The kinds of first-row values past the header, in order.
  const std::vector<int32_t>& extrakinds() const { return extrakinds_; }
  // Gives the header's columns the kinds of a first row's values, in order,
  // kind 0 to a column past them; the rest become the extra kinds.
  void setkinds(std::vector<int32_t> kinds);

  // How a value at `pos` prints (see above); the name of column `pos`,
  // empty past the header.
  int32_t kindat(idx pos) const {
    if (pos < columns_.size()) return columns_[pos].kind;
    pos -= columns_.size();
    return pos < extrakinds_.size() ? extrakinds_[pos] : 0;
  }
  std::string_view nameat(idx pos) const {
    return pos < columns_.size() ? std::string_view(columns_[pos].name) : std::string_view{};
  }
  // The columns of a selection on `positions`: column k is column
  // positions[k], or past the header an unnamed one of kindat(positions[k]).
  columns picked(const std::vector<idx>& positions) const;
  // A relation with this one's name and columns and no rows.
  table frame() const;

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
  columns columns_;
  std::vector<int32_t> extrakinds_;
  rowstore rows_;
  std::vector<run> runs_;
  std::shared_ptr<tempfile> spillfile_;
};

}  // namespace relrules
