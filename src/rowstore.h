// The rows of one relation: text values held as 8-byte cells (see `cell`)
// that point into storage the store keeps alive.
//
// Storage: a value's bytes live in the database file's buffer, in a store's
// own arena (copies), or in another store's storage that this one holds on
// to. Storage is never changed once a value points into it, so a copied store
// behaves as an independent deep copy while sharing the bytes. Every way of
// adding a value either copies it into the arena or takes it from a store or
// buffer whose storage this store then holds: no value can point outside it.
//
// Layout: the cells of all rows lie in one array, row after row. While every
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
#include "idx.h"

namespace relrules {

using value = std::string_view;

// One value of a row in eight bytes: the address of its bytes (48 bits) and
// its length (16 bits). A value of kescaped bytes or more is stored as the
// address of a `value` record that the owning store keeps alive. Copying a
// cell copies the reference, never the bytes.
class cell {
 public:
  static constexpr uint64_t kescaped = 0xffff;

  constexpr cell() = default;
  value view() const {
    const idx n = bits_ & kescaped;
    const auto* p =
        reinterpret_cast<const char*>(bits_ >> 16);  // NOLINT(performance-no-int-to-ptr)
    if (n != kescaped) [[likely]]
      return value(p, n);
    return *reinterpret_cast<const value*>(p);
  }
  // NOLINTNEXTLINE(google-explicit-constructor): cells read as values
  operator value() const { return view(); }
  // Same bytes at the same place (a cheap test that implies equal values).
  bool sameas(cell other) const { return bits_ == other.bits_; }

 private:
  friend class rowstore;
  // Whether an address fits in the 48 bits a cell has for it.
  static bool fits(const void* p) { return (reinterpret_cast<uintptr_t>(p) >> 48) == 0; }
  // v.size() < kescaped and fits(v.data()).
  static cell direct(value v) {
    cell c;
    c.bits_ = (static_cast<uint64_t>(reinterpret_cast<uintptr_t>(v.data())) << 16) | v.size();
    return c;
  }
  // `record` outlives every copy of the cell.
  static cell escaped(const value* record) {
    cell c;
    c.bits_ = (static_cast<uint64_t>(reinterpret_cast<uintptr_t>(record)) << 16) | kescaped;
    return c;
  }
  uint64_t bits_ = 0;  // 0 is the empty value
};
static_assert(sizeof(cell) == 8);

using row = std::span<const cell>;

// Byte order: bytes as unsigned 0..255, a prefix before any longer value.
inline int comparevalues(value a, value b) {
  return a.compare(b);
}

// Rows compare value by value; a row that runs out first sorts first.
int comparerows(row a, row b);

// Cell at `pos` of `r`, or the empty value when `pos` is outside the row.
inline cell cellat(row r, idx pos) {
  return pos < r.size() ? r[pos] : cell{};
}

// Value at `pos` of `r`, or the empty string when `pos` is outside the row.
inline value valueat(row r, idx pos) {
  return cellat(r, pos).view();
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
  // Marks the rows sorted and distinct: for rows taken whole, in order, from
  // a normal store.
  void keepnormal() { normal_ = true; }
  // The cell array, held, for telling stores that hold the very same rows:
  // two of one size and width that hold the same array hold the same rows
  // (a held array is never changed). Null when the rows are ragged.
  std::shared_ptr<const void> cellsheld() const { return ragged_ ? nullptr : cells_; }
  // Whether every row has `w` values.
  bool uniform(idx w) const { return nrows_ == 0 || (!ragged_ && width_ == w); }
  // Whether the store holds `storage` (its values may point into it).
  bool holds(const void* storage) const;

  // Capacity hints; a big reservation that is never filled costs address
  // space, not memory.
  void reserve(idx rows, idx cells);

  // Appends a row of copies of `values`.
  void addrow(const std::vector<std::string>& values);
  // Appends rows whose values lie in `values`, row k ending before
  // values[ends[k]]: values inside `backing` are referenced (and `backing`
  // held), any other is copied. Values after the last end begin a row (or
  // go on with one) that a later call ends: until then the store is being
  // filled (see filling) and nothing else may use it.
  void addrows(std::span<const value> values, std::span<const idx> ends,
               const std::shared_ptr<const std::string>& backing) {
    addrows(values, ends, backing, std::string_view(*backing));
  }
  // The same for bytes `range` that `backing` keeps alive (a mapped file, a
  // block read back from a temporary file).
  void addrows(std::span<const value> values, std::span<const idx> ends,
               const std::shared_ptr<const void>& backing, std::string_view range);

  // Appends rows made of values of one or two source stores, whose storage
  // it holds from the start. The sources must not change while it is in use,
  // and nothing else may add to the destination meanwhile.
  class appender {
   public:
    appender(rowstore& dst, const rowstore& a) : dst_(dst), a_(a), b_(a) { dst.absorb(a); }
    appender(rowstore& dst, const rowstore& a, const rowstore& b) : dst_(dst), a_(a), b_(b) {
      dst.absorb(a);
      dst.absorb(b);
    }
    // Row `i` of the first source reduced to `cols` (a column past the row's
    // end reads as the empty string).
    [[gnu::always_inline]] void project(idx i, std::span<const idx> cols) {
      const row r = a_.at(i);
      auto& cells = dst_.cellsmut();
      for (idx c : cols) cells.push_back(cellat(r, c));
      dst_.endrow();
    }
    // Row `i` of the first source reduced to `acols`, then row `j` of the
    // second reduced to `bcols`.
    [[gnu::always_inline]] void join(idx i, std::span<const idx> acols, idx j,
                                     std::span<const idx> bcols) {
      const row l = a_.at(i), r = b_.at(j);
      auto& cells = dst_.cellsmut();
      for (idx c : acols) cells.push_back(cellat(l, c));
      for (idx c : bcols) cells.push_back(cellat(r, c));
      dst_.endrow();
    }

   private:
    rowstore& dst_;
    const rowstore& a_;
    const rowstore& b_;
  };

  // Appends every row of `other`, in its order, sharing its storage.
  void addrows(const rowstore& other);
  // Appends the rows of every part, in order, as addrows of each in turn
  // does; parts of the store's one width are copied by up to `threads`
  // threads, each part into its own range of the cells.
  void addrows(std::span<const rowstore> parts, unsigned threads);

  // Drops every row, keeping the cell array's capacity when nothing shares
  // it (and the storage held).
  void clear();
  // Drops every row and the storage held, keeping the cell array's capacity
  // when nothing shares it.
  void release();
  // The number of values of all rows.
  idx cellcount() const { return cells_->size(); }
  // The number of values the cell array has room for.
  idx cellcapacity() const { return cells_->capacity(); }
  // Whether values of a row not yet ended were added (see addrows).
  bool filling() const { return cells_->size() != rowbegin(nrows_); }

  // Every row of `src` reduced to `cols`, in order; shares src's cells when
  // cols keeps every column in place. Many rows are copied by up to
  // `threads` threads.
  static rowstore projection(const rowstore& src, std::span<const idx> cols, unsigned threads);
  // The rows of `src` whose bit is set in `keep` (row i is bit i % 64 of
  // keep[i / 64]; keep has a word for every 64 rows), reduced to `cols`, in
  // order. The kept rows are counted first, so that the result's cell array
  // has exactly their size and no part of it is ever copied; up to `threads`
  // threads count and copy.
  static rowstore projection(const rowstore& src, std::span<const idx> cols,
                             std::span<const uint64_t> keep, unsigned threads);

 private:
  friend void normalise(rowstore& rows, unsigned threads, uint64_t gatherfrom);
  friend void droprepeatsinorder(rowstore& rows);
  template <class U>
  friend void sortrows(rowstore& rows, unsigned threads, uint64_t gatherfrom);
  // Cells that resize adds are unwritten: every grown range is filled.
  using cellarray = std::vector<cell, unwrittenallocator<cell>>;

  idx rowbegin(idx i) const { return ragged_ ? (i == 0 ? 0 : ends_[i - 1]) : i * width_; }
  idx rowend(idx i) const { return ragged_ ? ends_[i] : (i + 1) * width_; }
  cellarray& cellsmut() {
    if (cells_.use_count() > 1) cells_ = std::make_shared<cellarray>(*cells_);
    return *cells_;
  }
  void endrow() {
    const idx w = cells_->size() - rowbegin(nrows_);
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
  void makeragged();
  // Gathering a sorted store's bytes (sortrows): the bytes of the cells in
  // cells[0..count) that can be gathered (all but the escaped ones, which
  // set `escaped`).
  static uint64_t gatherable(const cell* cells, idx count, bool& escaped);
  // Copies the bytes of each of cells[0..count) that can be gathered to
  // `to`, one after another, and points the cell at its copy (an empty value
  // becomes the empty cell); returns the end of the copies.
  static char* gather(cell* cells, idx count, char* to);
  // The cells now point into `buffer`, which the store holds from now on:
  // the storage held before is let go unless `escaped` cells still use it.
  void gathered(const std::shared_ptr<const void>& buffer, bool escaped);
  template <class T>
  void hold(const std::shared_ptr<T>& storage) {
    if (storage_.empty() || storage_.back() != storage) holdmore(storage);
  }
  void holdmore(const std::shared_ptr<const void>& storage);
  // Holds every storage of `src`.
  void absorb(const rowstore& src);
  // A cell for `v`, whose bytes the store holds: direct when it can be,
  // else through a record.
  cell makecell(value v) {
    if (v.size() < cell::kescaped && cell::fits(v.data())) [[likely]]
      return cell::direct(v);
    return escape(v);
  }
  cell escape(value v);
  // A copy of `v` in the arena.
  value copy(value v);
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
  std::shared_ptr<std::deque<value>> records_;      // long values' records
};

}  // namespace relrules
