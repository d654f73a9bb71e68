// The relation record: a name, column names, column kinds and rows of text
// values, with its text form (print) and the two select operations.
//
// Storage: values are byte strings held in shared, append-only storage
// (the database file's buffer or a table's own arena) and referenced by
// string_view. Storage is never changed once a value points into it, so a
// copied table behaves as an independent deep copy while sharing the bytes.
// The cells of all rows lie in one array, row after row. While every row has
// the same number of values (the usual case) the rows are located by that
// width alone; the first row of another width switches the table to a list
// of row ends.
// The record enforces no relation between the lengths of the column names,
// the kinds and the rows; reads past the end of any of them yield the empty
// string (values, column names) or kind 0, never memory outside the record.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "bigmemory.h"
#include "writer.h"

namespace relrules {

using value = std::string_view;
using row = std::span<const value>;

// Byte order: bytes as unsigned 0..255, a prefix before any longer value.
inline int comparevalues(value a, value b) {
  return a.compare(b);
}

// Value at `pos` of `r`, or the empty string when `pos` is outside the row.
inline value valueat(row r, long pos) {
  return pos >= 0 && static_cast<size_t>(pos) < r.size() ? r[static_cast<size_t>(pos)] : value{};
}

class table;

// Read-only view of a table's rows, in their current order.
class rowrange {
 public:
  explicit rowrange(const table& t) : t_(&t) {}
  size_t size() const;
  row operator[](size_t i) const;

 private:
  const table* t_;
};

class table {
 public:
  table() = default;
  // Every column starts out quoted (kind 1).
  table(std::string name, std::vector<std::string> columns);
  // Kinds are taken as given, whatever their number.
  table(std::string name, std::vector<std::string> columns, std::vector<int32_t> kinds);

  void change_name(std::string name) { tablename_ = std::move(name); }
  std::string gettablename() const { return tablename_; }
  const std::string& name() const { return tablename_; }  // no copy
  long getrn() const { return static_cast<long>(nrows_); }

  std::vector<int32_t>& getsch() { return sch_; }
  const std::vector<int32_t>& getsch() const { return sch_; }
  void setsch(std::vector<int32_t> kinds) { sch_ = std::move(kinds); }
  void clearsch() { sch_.clear(); }
  std::vector<std::string>& getname() { return names_; }
  const std::vector<std::string>& getname() const { return names_; }

  // Kind at `pos`, 0 beyond the kinds list; column name at `pos`, empty beyond.
  int32_t kindat(long pos) const;
  std::string_view nameat(long pos) const;

  // Row `i`, 0 <= i < getrn(); the view is valid until rows are added.
  row getline(long i) const;
  rowrange getlines() const { return rowrange(*this); }

  // Appends a row of any length; the values are copied into this table's
  // own storage.
  void addrow(const std::vector<std::string>& values);
  // Appends every row of `other`, in its order, sharing its storage.
  void addrows(const table& other);

  // Building rows from values that live in storage this table holds (see
  // hold / sharestorage): pushvalue appends to the open row, endrow closes it.
  void hold(std::shared_ptr<const void> storage);
  void sharestorage(const table& other);
  void pushvalue(value v) {
    cellsmut().push_back(v);
    normal_ = false;
  }
  void endrow() {
    const size_t w = cells_->size() - rowbegin(nrows_);
    if (!ragged_) {
      if (nrows_ == 0)
        width_ = w;
      else if (w != width_)
        makeragged();
    }
    if (ragged_) ends_.push_back(cells_->size());
    ++nrows_;
    normal_ = false;
  }
  // Capacity hints; a big reservation that is never filled costs address
  // space, not memory.
  void reserve(size_t rows, size_t cells) {
    if (ragged_) ends_.reserve(rows);
    cellsmut().reserve(cells);
  }

  // Sorts the rows into byte order and drops repeated rows, in place, then
  // writes the text form: header "name(c1,c2)", one line per row (values of
  // a kind > 0 between single quotes, "," between values), an empty line.
  void print(writer& out);
  // The in-place part of print: sorted, distinct rows.
  void normalise();

  // Projection on `positions` (in that order, repeats allowed). Result named
  // "proba"; column k takes name and kind from the source column at
  // positions[k]; one result row per source row.
  table select(const std::vector<int>& positions) const;
  // Selection on column `col` against `constant` with op '=', '<' or '>'
  // (any other op passes every row), then the same projection.
  table select(char op, std::string_view constant, int col,
               const std::vector<int>& positions) const;

 private:
  friend class rowrange;
  size_t rowbegin(size_t i) const { return ragged_ ? (i == 0 ? 0 : ends_[i - 1]) : i * width_; }
  size_t rowend(size_t i) const { return ragged_ ? ends_[i] : (i + 1) * width_; }
  void makeragged();
  table projectframe(const std::vector<int>& positions) const;

  std::string tablename_;
  std::vector<std::string> names_;
  std::vector<int32_t> sch_;
  // The cells array, shared between copies (and with a projection that keeps
  // every column in place) until one of them changes it.
  using cellarray = bigvector<value>;
  bigvector<value>& cellsmut() {
    if (cells_.use_count() > 1) cells_ = std::make_shared<cellarray>(*cells_);
    return *cells_;
  }
  std::shared_ptr<cellarray> cells_ = std::make_shared<cellarray>();  // all values, row after row
  size_t nrows_ = 0;
  size_t width_ = 0;        // the number of values of every row, unless ragged_
  bool ragged_ = false;     // rows of differing widths: ends_ locates them
  bigvector<size_t> ends_;  // when ragged_: ends_[i] is one past row i's last cell
  std::vector<std::shared_ptr<const void>> storage_;  // keeps the bytes alive
  // From kscanlimit storages on, held_ indexes storage_ so that holding one
  // more is not a scan (rules merged into one relation add one each).
  static constexpr size_t kscanlimit = 32;
  std::unordered_set<const void*> held_;
  std::shared_ptr<std::deque<std::string>> arena_;  // addrow's own storage
  bool normal_ = false;                             // rows known sorted and distinct
};

inline size_t rowrange::size() const {
  return t_->nrows_;
}
inline row rowrange::operator[](size_t i) const {
  return t_->getline(static_cast<long>(i));
}

}  // namespace relrules
