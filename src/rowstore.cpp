#include "rowstore.h"

#include <algorithm>
#include <atomic>

namespace relrules {
namespace {

uint64_t newstorageid() {
  static std::atomic<uint64_t> last{0};
  return ++last;
}

}  // namespace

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

void rowstore::endrow() {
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

void rowstore::makeragged() {
  ends_.resize(nrows_);
  for (idx i = 0; i < nrows_; ++i) ends_[i] = (i + 1) * width_;
  ragged_ = true;
}

void rowstore::hold(std::shared_ptr<const void> storage) {
  if (!storage_.empty() && storage_.back() == storage) return;
  if (storage_.size() < kscanlimit) {
    for (const auto& s : storage_)
      if (s == storage) return;
    storage_.push_back(std::move(storage));
    if (storage_.size() == kscanlimit)
      for (const auto& s : storage_) held_.insert(s.get());
  } else {
    if (!held_.insert(storage.get()).second) return;
    storage_.push_back(std::move(storage));
  }
  storageid_ = newstorageid();
}

void rowstore::absorb(const rowstore& src) {
  if (&src == this || src.storageid_ == 0) return;
  if (src.storageid_ == absorbed_[0] || src.storageid_ == absorbed_[1]) return;
  for (const auto& s : src.storage_) hold(s);
  absorbed_[nextabsorbed_++ & 1] = src.storageid_;
}

std::deque<std::string>& rowstore::arena() {
  if (!arena_) {
    arena_ = std::make_shared<std::deque<std::string>>();
    hold(arena_);
  }
  return *arena_;
}

void rowstore::addrow(const std::vector<std::string>& values) {
  for (const auto& v : values) {
    arena().push_back(v);
    cellsmut().push_back(arena().back());
  }
  endrow();
}

void rowstore::addrow(row values, const std::shared_ptr<const std::string>& backing) {
  hold(backing);
  const char* const begin = backing->data();
  const char* const end = begin + backing->size();
  cellarray& cells = cellsmut();
  for (value v : values) {
    if (v.data() >= begin && v.data() + v.size() <= end) {
      cells.push_back(v);
    } else {
      arena().emplace_back(v);
      cells.push_back(arena().back());
    }
  }
  endrow();
}

void rowstore::addprojected(const rowstore& src, idx i, std::span<const idx> cols) {
  absorb(src);
  const row r = src.at(i);
  cellarray& cells = cellsmut();
  for (idx c : cols) cells.push_back(valueat(r, c));
  endrow();
}

void rowstore::addjoined(const rowstore& left, idx a, std::span<const idx> lcols,
                         const rowstore& right, idx b, std::span<const idx> rcols) {
  absorb(left);
  absorb(right);
  const row lr = left.at(a), rr = right.at(b);
  cellarray& cells = cellsmut();
  for (idx c : lcols) cells.push_back(valueat(lr, c));
  for (idx c : rcols) cells.push_back(valueat(rr, c));
  endrow();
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
  const idx base = cells_->size();
  cellsmut().insert(cells_->end(), other.cells_->begin(), other.cells_->end());
  if (nrows_ == 0 && !ragged_ && !other.ragged_) {
    width_ = other.width_;
  } else if (ragged_ || other.ragged_ || other.width_ != width_) {
    if (!ragged_) makeragged();
    for (idx i = 0; i < other.nrows_; ++i) ends_.push_back(base + other.rowend(i));
  }
  nrows_ += other.nrows_;
  normal_ = false;
}

rowstore rowstore::projection(const rowstore& src, std::span<const idx> cols) {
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
  value* o = out.data();
  if (!src.ragged_) {
    const value* s = src.cells_->data();
    for (idx i = 0; i < src.nrows_; ++i, s += src.width_)
      for (idx c : cols) *o++ = c < src.width_ ? s[c] : value{};
  } else {
    for (idx i = 0; i < src.nrows_; ++i) {
      const row s = src.at(i);
      for (idx c : cols) *o++ = valueat(s, c);
    }
  }
  return r;
}

}  // namespace relrules
