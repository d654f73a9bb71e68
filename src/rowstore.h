// The rows of one relation: text values held as views into storage the store
// keeps alive.
//
// Storage: a value's bytes live in the database file's buffer, in a store's
// own arena (copies), or in another store's storage that this one holds on
// to. Storage is never changed once a value points into it, so a copied store
// behaves as an independent deep copy while sharing the bytes. Every way of
// adding a value either copies it into the arena or takes it from a store or
// buffer whose storage this store then holds: no value can point outside it.
//
// Layout: the values of all rows lie in one array, row after row. While every
// row has the same number of values (the usual case) rows are located by that
// width alone; the first row of another width switches to a list of row ends.
// The cell array is shared between copies until one of them changes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "bigmemory.h"

namespace relrules {

// Positions and counts of rows, columns, relations and rule parts.
using idx = std::size_t;

using value = std::string_view;
using row = std::span<const value>;

// Byte order: bytes as unsigned 0..255, a prefix before any longer value.
inline int comparevalues(value a, value b) {
  return a.compare(b);
}

// Rows compare value by value; a row that runs out first sorts first.
int comparerows(row a, row b);

// Value at `pos` of `r`, or the empty string when `pos` is outside the row.
inline value valueat(row r, idx pos) {
  return pos < r.size() ? r[pos] : value{};
}

class rowstore {
 public:
  idx size() const { return nrows_; }
  // Row `i`, i < size(); the view is valid until the store changes.
  row at(idx i) const { return row(cells_->data() + rowbegin(i), rowend(i) - rowbegin(i)); }
  // The widest row's number of values.
  idx widest() const;
  // Rows known sorted and distinct (set by normalise, cleared by any change).
  bool normal() const { return normal_; }

  // Capacity hints; a big reservation that is never filled costs address
  // space, not memory.
  void reserve(idx rows, idx cells);

  // Appends a row of copies of `values`.
  void addrow(const std::vector<std::string>& values);
  // Appends a row of `values`: those inside `backing` are referenced (and
  // `backing` held), any other is copied.
  void addrow(row values, const std::shared_ptr<const std::string>& backing);
  // Appends row `i` of `src` reduced to `cols` (a column past the row's end
  // reads as the empty string).
  void addprojected(const rowstore& src, idx i, std::span<const idx> cols);
  // Appends row `a` of `left` reduced to `lcols`, followed by row `b` of
  // `right` reduced to `rcols`.
  void addjoined(const rowstore& left, idx a, std::span<const idx> lcols, const rowstore& right,
                 idx b, std::span<const idx> rcols);
  // Appends every row of `other`, in its order, sharing its storage.
  void addrows(const rowstore& other);

  // Every row of `src` reduced to `cols`, in order; shares src's cells when
  // cols keeps every column in place.
  static rowstore projection(const rowstore& src, std::span<const idx> cols);

 private:
  friend void normalise(rowstore& rows);
  using cellarray = bigvector<value>;

  idx rowbegin(idx i) const { return ragged_ ? (i == 0 ? 0 : ends_[i - 1]) : i * width_; }
  idx rowend(idx i) const { return ragged_ ? ends_[i] : (i + 1) * width_; }
  cellarray& cellsmut() {
    if (cells_.use_count() > 1) cells_ = std::make_shared<cellarray>(*cells_);
    return *cells_;
  }
  void endrow();
  void makeragged();
  void hold(std::shared_ptr<const void> storage);
  // Holds every storage of `src`; cheap when src was absorbed last or the
  // time before and has not gained storage since.
  void absorb(const rowstore& src);
  std::deque<std::string>& arena();

  std::shared_ptr<cellarray> cells_ = std::make_shared<cellarray>();  // all values, row after row
  idx nrows_ = 0;
  idx width_ = 0;        // the number of values of every row, unless ragged_
  bool ragged_ = false;  // rows of differing widths: ends_ locates them
  bigvector<idx> ends_;  // when ragged_: ends_[i] is one past row i's last cell
  bool normal_ = false;

  std::vector<std::shared_ptr<const void>> storage_;  // keeps the bytes alive
  // From kscanlimit storages on, held_ indexes storage_ so that holding one
  // more is not a scan (rules merged into one relation add one each).
  static constexpr idx kscanlimit = 32;
  std::unordered_set<const void*> held_;
  std::shared_ptr<std::deque<std::string>> arena_;  // copied values
  // Names the current set of storage_ (0: none); a new set gets a new id.
  uint64_t storageid_ = 0;
  uint64_t absorbed_[2] = {0, 0};  // ids of the last two sets absorbed
  unsigned nextabsorbed_ = 0;
};

}  // namespace relrules
