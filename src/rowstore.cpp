/*
 * Keeps rows as one flat array of cells, each holding a value's length and address while the bytes
 * live elsewhere. The shared pointers in storage_ keep those bytes alive, so code that takes cells
 * from another store absorbs its storage as well. Rows are located by width_ alone until one of
 * another width comes; from then on ends_ locates them. Stores may share a cell array until one
 * changes it. gatherable, gather and gathered, in that order, move the values into one new buffer
 * and let the old storage go.
 */
#include "rowstore.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <stdexcept>

#include "parallel.h"

namespace relrules {

// When one row is the start of the other, the shorter sorts first: (a) comes before (a, b).
int comparerows(row a, row b) {
  const idx n = std::min(a.size(), b.size());
  for (idx i = 0; i < n; ++i) {
    const int c = comparevalues(a[i], b[i]);
    if (c != 0) return c;
  }
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

idx rowstore::widest() const {
  if (!ragged_) return width_;
  idx w = 0;
  for (idx i = 0; i < nrows_; ++i) w = std::max(w, rowend(i) - rowbegin(i));
  return w;
}

void rowstore::reserve(idx rows, idx cells) {
  if (ragged_) ends_.reserve(rows);
  cellsmut().reserve(cells);
}

// Writes out the row ends that width_ implied: three rows of width 2 give 2, 4, 6. Call it before
// counting the row that differs, as it treats all nrows_ rows as width_ wide.
void rowstore::makeragged() {
  ends_.resize(nrows_);
  for (idx i = 0; i < nrows_; ++i) ends_[i] = (i + 1) * width_;
  ragged_ = true;
}

// Keeps `storage` once. A short list is scanned; on reaching kscanlimit its pointers also go into
// held_, which from then on must match storage_ entry for entry, because holds() then asks held_
// alone.
void rowstore::holdmore(const std::shared_ptr<const void>& storage) {
  if (storage_.size() < kscanlimit) {
    for (const auto& s : storage_)
      if (s == storage) return;
    storage_.push_back(storage);
    if (storage_.size() == kscanlimit)
      for (const auto& s : storage_) held_.insert(s.get());
  } else {
    if (!held_.insert(storage.get()).second) return;
    storage_.push_back(storage);
  }
}

bool rowstore::holds(const void* storage) const {
  if (storage_.size() >= kscanlimit) return held_.contains(storage);
  for (const auto& s : storage_)
    if (s.get() == storage) return true;
  return false;
}

void rowstore::absorb(const rowstore& src) {
  if (&src == this) return;
  for (const auto& s : src.storage_) hold(s);
}

// A deque never moves its elements when it grows at the end, so views into earlier strings stay
// valid.
std::deque<std::string>& rowstore::arena() {
  if (!arena_) {
    arena_ = std::make_shared<std::deque<std::string>>();
    hold(arena_);
  }
  return *arena_;
}

// For a value a cell can't hold directly: the cell gets the address of a record instead, which the
// deque keeps fixed.
cell rowstore::escape(value v) {
  if (!records_) {
    records_ = std::make_shared<std::deque<value>>();
    hold(records_);
  }
  records_->push_back(v);
  if (!cell::fits(&records_->back()))
    throw std::length_error("relrules: memory address beyond 48 bits");
  return cell::escaped(&records_->back());
}

void rowstore::addrow(const std::vector<std::string>& values) {
  for (const auto& v : values) {
    const cell c = makecell(copy(v));
    cellsmut().push_back(c);
  }
  endrow();
}

// Values within `range` are referred to in place, kept alive by `backing`; others are copied into
// the arena.
void rowstore::addrows(std::span<const value> values, std::span<const idx> ends,
                       const std::shared_ptr<const void>& backing, std::string_view range) {
  if (values.empty() && ends.empty()) return;
  hold(backing);
  const char* const begin = range.data();
  const char* const end = begin + range.size();
  bool inside = true;
  // One test over all values lets the usual case run without a branch for each.
  for (value v : values) inside &= v.data() >= begin && v.data() + v.size() <= end;
  cellarray& cells = cellsmut();
  const idx base = cells.size();
  if (inside) {
    for (value v : values) cells.push_back(makecell(v));
  } else {
    for (value v : values)
      cells.push_back(makecell(v.data() >= begin && v.data() + v.size() <= end ? v : copy(v)));
  }
  // Rows of the store's width need no row ends. The first row may have
  // begun in an earlier call.
  idx from = rowbegin(nrows_);
  // With two rows of width 2 stored and ends 2 and 5, base is 4: the widths are 2, then 3, so
  // makeragged writes 2, 4, 6 and 9 is added after it.
  for (idx k = 0; k < ends.size(); ++k) {
    const idx w = base + ends[k] - from;
    from = base + ends[k];
    if (!ragged_) {
      if (nrows_ == 0)
        width_ = w;
      else if (w != width_)
        makeragged();
    }
    if (ragged_) ends_.push_back(base + ends[k]);
    ++nrows_;
  }
  normal_ = false;
}

value rowstore::copy(value v) {
  arena().emplace_back(v);
  return arena().back();
}

void rowstore::addrows(const rowstore& other) {
  if (&other == this) {
    // The copy is what makes adding a store's rows to itself safe.
    const rowstore copy = other;  // NOLINT(performance-unnecessary-copy-initialization)
    addrows(copy);
    return;
  }
  if (other.nrows_ == 0) return;
  absorb(other);
  // A capacity of 0 means nothing was reserved here either, so sharing loses no room.
  if (nrows_ == 0 && cells_->capacity() == 0) {  // share the cells until one changes
    cells_ = other.cells_;
    width_ = other.width_;
    ragged_ = other.ragged_;
    ends_ = other.ends_;
    nrows_ = other.nrows_;
    normal_ = false;
    return;
  }
  const idx base = cells_->size();
  cellsmut().insert(cells_->end(), other.cells_->begin(), other.cells_->end());
  if (nrows_ == 0 && !ragged_ && !other.ragged_) {
    width_ = other.width_;
  } else if (ragged_ || other.ragged_ || other.width_ != width_) {
    if (!ragged_) makeragged();
    // The other store's ends count from its own first cell; `base` shifts them to this array.
    for (idx i = 0; i < other.nrows_; ++i) ends_.push_back(base + other.rowend(i));
  }
  nrows_ += other.nrows_;
  normal_ = false;
}

void rowstore::addrows(std::span<const rowstore> parts, unsigned threads) {
  // One width throughout, this store's when it has rows, and no row being
  // filled: the rows are located by the width alone.
  idx rows = 0, w = width_;
  bool flat = !ragged_ && !filling();
  for (const rowstore& p : parts) {
    if (&p == this || p.filling()) flat = false;
    if (p.nrows_ == 0) continue;
    // The first part with rows sets the width if this store has none.
    if (p.ragged_ || (nrows_ + rows > 0 && p.width_ != w)) flat = false;
    w = p.width_;
    rows += p.nrows_;
  }
  if (!flat || threads <= 1 || parts.size() < 2) {
    for (const rowstore& p : parts) addrows(p);
    return;
  }
  if (rows == 0) return;
  for (const rowstore& p : parts) absorb(p);
  cellarray& out = cellsmut();
  // Where each part's cells start: parts of 4, 0 and 6 cells after 10 present give 10, 14, 14, 20.
  // Sizing the array first lets the threads write separate ranges without it moving.
  std::vector<idx> at(parts.size() + 1, out.size());
  for (idx k = 0; k < parts.size(); ++k) at[k + 1] = at[k] + parts[k].cells_->size();
  out.resize(at.back());
  parallelfor(threads, parts.size(), [&](idx k) {
    const cellarray& from = *parts[k].cells_;
    std::copy(from.begin(), from.end(), out.begin() + static_cast<std::ptrdiff_t>(at[k]));
  });
  width_ = w;
  nrows_ += rows;
  normal_ = false;
}

// Cells shared with another store are left to it, not emptied. The storage stays held; release()
// drops that too.
void rowstore::clear() {
  if (cells_.use_count() > 1)
    cells_ = std::make_shared<cellarray>();
  else
    cells_->clear();
  ends_.clear();
  nrows_ = width_ = 0;
  ragged_ = normal_ = false;
}

void rowstore::release() {
  clear();
  storage_.clear();
  held_.clear();
  arena_.reset();
  records_.reset();
}

// Sums the bytes gather will write. `escaped` is only ever set, so one flag can serve several
// calls.
uint64_t rowstore::gatherable(const cell* cells, idx count, bool& escaped) {
  uint64_t bytes = 0;
  for (idx k = 0; k < count; ++k) {
    const uint64_t n = cells[k].bits_ & cell::kescaped;
    if (n == cell::kescaped)
      escaped = true;
    else
      bytes += n;
  }
  return bytes;
}

namespace {

// Copies n > 0 bytes from `from` to `to`: short values, the usual ones, by
// two fixed-size moves that may overlap instead of a library call. Reads
// and writes only the n bytes.
inline void copyshort(char* to, const char* from, size_t n) {
  // For 11 bytes the moves cover 0 to 7 and 3 to 10.
  if (n >= 8 && n <= 16) {
    std::memcpy(to, from, 8);
    std::memcpy(to + n - 8, from + n - 8, 8);
  } else if (n >= 4 && n < 8) {
    std::memcpy(to, from, 4);
    std::memcpy(to + n - 4, from + n - 4, 4);
  } else if (n < 4) {
    // Covers 1 to 3 bytes: for 2 the positions are 0, 1, 1. With 0 it would write before `to`, so
    // gather skips empty values.
    to[0] = from[0];
    to[n / 2] = from[n / 2];
    to[n - 1] = from[n - 1];
  } else {
    std::memcpy(to, from, n);
  }
}

}  // namespace

// `to` needs room for gatherable's count; the return value is where the next call can go on.
char* rowstore::gather(cell* cells, idx count, char* to) {
  for (idx k = 0; k < count; ++k) {
    cell& c = cells[k];
    const uint64_t n = c.bits_ & cell::kescaped;
    // Escaped cells stay as they are and still need their records and old bytes.
    if (n == cell::kescaped) continue;
    if (n == 0) {
      c = cell{};
      continue;
    }
    copyshort(to, c.view().data(), n);
    c = cell::direct(value(to, n));
    to += n;
  }
  return to;
}

// Call once all cells have been gathered: with no escaped cell left, nothing points into the old
// storage.
void rowstore::gathered(const std::shared_ptr<const void>& buffer, bool escaped) {
  if (!escaped) {
    storage_.clear();
    held_.clear();
    arena_.reset();
    records_.reset();
  }
  hold(buffer);
}

rowstore rowstore::projection(const rowstore& src, std::span<const idx> cols, unsigned threads) {
  rowstore r;
  r.absorb(src);
  const idx w = cols.size();
  if (!src.ragged_ && w == src.width_) {
    bool inplace = true;
    for (idx k = 0; k < w && inplace; ++k) inplace = cols[k] == k;
    if (inplace) {  // every column kept in place: share the cells
      r.cells_ = src.cells_;
      r.width_ = w;
      r.nrows_ = src.nrows_;
      r.normal_ = src.normal_;
      return r;
    }
  }
  cellarray& out = r.cellsmut();
  out.resize(src.nrows_ * w);
  r.width_ = w;
  r.nrows_ = src.nrows_;
  // Every result row has w cells: chunks of rows fill their own ranges.
  const idx n = src.nrows_;
  const idx chunks = chunksfor(threads, n, 1 << 16);
  parallelfor(threads, chunks, [&](idx k) {
    // 10 rows in 3 chunks give 0-3, 3-6 and 6-10, with no gap or overlap.
    const idx from = n * k / chunks, to = n * (k + 1) / chunks;
    cell* o = out.data() + from * w;
    if (!src.ragged_) {
      const cell* s = src.cells_->data() + from * src.width_;
      for (idx i = from; i < to; ++i, s += src.width_)
        for (idx c : cols) *o++ = c < src.width_ ? s[c] : cell{};
    } else {
      for (idx i = from; i < to; ++i) {
        const row s = src.at(i);
        for (idx c : cols) *o++ = cellat(s, c);
      }
    }
  });
  return r;
}

// Bit i % 64 of keep[i / 64] stands for row i; bits past the last row must be 0. One pass counts,
// the next copies.
rowstore rowstore::projection(const rowstore& src, std::span<const idx> cols,
                              std::span<const uint64_t> keep, unsigned threads) {
  rowstore r;
  r.absorb(src);
  const idx w = cols.size();
  const idx words = keep.size();
  // Chunks of whole words, so that a chunk's rows are those of its words.
  const idx chunks = chunksfor(threads, words, 1 << 10);
  auto wordsof = [&](idx k) { return std::pair{words * k / chunks, words * (k + 1) / chunks}; };
  std::vector<idx> before(chunks + 1, 0);  // kept rows in the chunks before chunk k
  parallelfor(threads, chunks, [&](idx k) {
    const auto [from, to] = wordsof(k);
    idx kept = 0;
    for (idx x = from; x < to; ++x) kept += static_cast<idx>(std::popcount(keep[x]));
    before[k + 1] = kept;
  });
  // Counts 3, 0, 2 become starts 0, 3, 3 and the total 5.
  for (idx k = 0; k < chunks; ++k) before[k + 1] += before[k];
  cellarray& out = r.cellsmut();
  out.resize(before[chunks] * w);
  r.width_ = w;
  r.nrows_ = before[chunks];
  parallelfor(threads, chunks, [&](idx k) {
    const auto [from, to] = wordsof(k);
    cell* o = out.data() + before[k] * w;
    for (idx x = from; x < to; ++x)
      for (uint64_t bits = keep[x]; bits != 0; bits &= bits - 1) {
        // The lowest set bit is the next row: word 1 with bits 1 and 3 set gives rows 65 and 67,
        // in source order.
        const row s = src.at(x * 64 + static_cast<idx>(std::countr_zero(bits)));
        for (idx c : cols) *o++ = cellat(s, c);
      }
  });
  return r;
}

}  // namespace relrules
