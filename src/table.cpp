#include "table.h"

#include <algorithm>
#include <cstring>

namespace relrules {

table::table(std::string name, std::vector<std::string> columns)
    : tablename_(std::move(name)), names_(std::move(columns)), sch_(names_.size(), 1) {}

table::table(std::string name, std::vector<std::string> columns, std::vector<int32_t> kinds)
    : tablename_(std::move(name)), names_(std::move(columns)), sch_(std::move(kinds)) {}

int32_t table::kindat(long pos) const {
  return pos >= 0 && static_cast<size_t>(pos) < sch_.size() ? sch_[static_cast<size_t>(pos)] : 0;
}

std::string_view table::nameat(long pos) const {
  return pos >= 0 && static_cast<size_t>(pos) < names_.size()
             ? std::string_view(names_[static_cast<size_t>(pos)])
             : std::string_view{};
}

row table::getline(long i) const {
  const size_t k = static_cast<size_t>(i);
  const size_t b = rowbegin(k);
  return row(cells_->data() + b, rowend(k) - b);
}

void table::makeragged() {
  ends_.resize(nrows_);
  for (size_t i = 0; i < nrows_; ++i) ends_[i] = (i + 1) * width_;
  ragged_ = true;
}

void table::hold(std::shared_ptr<const void> storage) {
  if (storage_.size() < kscanlimit) {
    for (const auto& s : storage_)
      if (s == storage) return;
    storage_.push_back(std::move(storage));
    if (storage_.size() == kscanlimit)
      for (const auto& s : storage_) held_.insert(s.get());
    return;
  }
  if (held_.insert(storage.get()).second) storage_.push_back(std::move(storage));
}

void table::sharestorage(const table& other) {
  if (&other == this) return;
  for (const auto& s : other.storage_) hold(s);
}

void table::addrow(const std::vector<std::string>& values) {
  if (!arena_) {
    arena_ = std::make_shared<std::deque<std::string>>();
    hold(arena_);
  }
  for (const auto& v : values) {
    arena_->push_back(v);
    cellsmut().push_back(arena_->back());
  }
  endrow();
}

void table::addrows(const table& other) {
  if (&other == this) {
    // The copy is what makes adding a table's rows to itself safe.
    table copy = other;  // NOLINT(performance-unnecessary-copy-initialization)
    addrows(copy);
    return;
  }
  if (other.nrows_ == 0) return;
  sharestorage(other);
  const size_t base = cells_->size();
  cellsmut().insert(cells_->end(), other.cells_->begin(), other.cells_->end());
  if (nrows_ == 0 && !ragged_ && !other.ragged_) {
    width_ = other.width_;
  } else if (ragged_ || other.ragged_ || other.width_ != width_) {
    if (!ragged_) makeragged();
    for (size_t i = 0; i < other.nrows_; ++i) ends_.push_back(base + other.rowend(i));
  }
  nrows_ += other.nrows_;
  normal_ = false;
}

namespace {

// First eight bytes of a value, big-endian, zero-padded: a strictly smaller
// key means a strictly smaller value, so keys decide most comparisons
// without touching the value bytes.
uint64_t prefixkey(value v) {
  unsigned char b[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  if (!v.empty()) std::memcpy(b, v.data(), std::min<size_t>(v.size(), 8));
  uint64_t k = 0;
  for (unsigned char c : b) k = (k << 8) | c;
  return k;
}

int comparerows(row a, row b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    int c = comparevalues(a[i], b[i]);
    if (c != 0) return c;
  }
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

struct sortentry {
  uint64_t key;  // prefixkey of the row's first value (0 for an empty row)
  size_t index;  // the row's position before sorting
};

// Sorts a[0..n) by key byte `byte` (7: most significant) and the bytes after
// it, in place (American flag sort), then each run of equal keys by row.
// Small ranges go to a comparison sort that compares keys, then rows.
template <class less>
void radixsort(sortentry* a, size_t n, int byte, const less& cmp) {
  constexpr size_t ksmall = 64;
  while (n >= ksmall && byte >= 0) {
    const int shift = 8 * byte;
    size_t count[256] = {};
    for (size_t i = 0; i < n; ++i) ++count[(a[i].key >> shift) & 0xff];
    if (count[(a[0].key >> shift) & 0xff] == n) {  // one bucket: next byte
      --byte;
      continue;
    }
    size_t next[256], end[256];
    size_t sum = 0;
    for (int b = 0; b < 256; ++b) {
      next[b] = sum;
      sum += count[b];
      end[b] = sum;
    }
    for (int b = 0; b < 256; ++b) {
      while (next[b] < end[b]) {
        sortentry e = a[next[b]];
        size_t d = (e.key >> shift) & 0xff;
        while (d != static_cast<size_t>(b)) {
          std::swap(e, a[next[d]++]);
          d = (e.key >> shift) & 0xff;
        }
        a[next[b]++] = e;
      }
    }
    size_t from = 0;
    for (int b = 0; b < 256; ++b) {
      if (count[b] > 1) radixsort(a + from, count[b], byte - 1, cmp);
      from += count[b];
    }
    return;
  }
  std::sort(a, a + n, cmp);
}

// Sorts `order` by row under the byte order of rows.
template <class rowof>
void sortrows(bigvector<sortentry>& order, rowof getrow) {
  auto cmp = [&](const sortentry& a, const sortentry& b) {
    if (a.key != b.key) return a.key < b.key;
    return comparerows(getrow(a.index), getrow(b.index)) < 0;
  };
  if (!order.empty()) radixsort(order.data(), order.size(), 7, cmp);
}

}  // namespace

void table::normalise() {
  if (normal_) return;
  const size_t n = nrows_;
  bigvector<sortentry> order(n);
  for (size_t i = 0; i < n; ++i) {
    const size_t b = rowbegin(i);
    order[i] = {b < rowend(i) ? prefixkey((*cells_)[b]) : 0, i};
  }
  auto rowof = [this](size_t i) { return getline(static_cast<long>(i)); };
  sortrows(order, rowof);

  if (ragged_) {
    // Rows of differing widths: gather the distinct rows into new arrays.
    bigvector<value> cells;
    cells.reserve(cells_->size());
    bigvector<size_t> ends;
    ends.reserve(n);
    for (size_t k = 0; k < n; ++k) {
      const row r = rowof(order[k].index);
      if (k > 0 && order[k].key == order[k - 1].key &&
          comparerows(r, rowof(order[k - 1].index)) == 0)
        continue;
      cells.insert(cells.end(), r.begin(), r.end());
      ends.push_back(cells.size());
    }
    cells_ = std::make_shared<cellarray>(std::move(cells));
    ends_ = std::move(ends);
    nrows_ = ends_.size();
    normal_ = true;
    return;
  }

  // Rows of one width: permute them in place, following the cycles of the
  // permutation (order[k].index is the row that belongs at k), then drop
  // repeats by compacting in place. No second copy of the cells is made.
  const size_t w = width_;
  if (w > 0) {
    std::vector<value> held(w);
    value* cells = cellsmut().data();
    for (size_t i = 0; i < n; ++i) {
      if (order[i].index == i) continue;
      std::copy(cells + i * w, cells + (i + 1) * w, held.begin());
      size_t k = i;
      for (;;) {
        const size_t from = order[k].index;
        order[k].index = k;
        if (from == i) {
          std::copy(held.begin(), held.end(), cells + k * w);
          break;
        }
        std::copy(cells + from * w, cells + (from + 1) * w, cells + k * w);
        k = from;
      }
    }
    size_t kept = n == 0 ? 0 : 1;
    for (size_t k = 1; k < n; ++k) {
      const row last(cells + (kept - 1) * w, w), cur(cells + k * w, w);
      if (order[k].key == order[kept - 1].key && comparerows(cur, last) == 0) continue;
      if (kept != k) {
        std::copy(cur.begin(), cur.end(), cells + kept * w);
        order[kept].key = order[k].key;
      }
      ++kept;
    }
    nrows_ = kept;
  } else if (n > 1) {
    nrows_ = 1;  // rows without values are all equal
  }
  cellsmut().resize(nrows_ * w);
  normal_ = true;
}

void table::print(writer& out) {
  normalise();
  out.put(tablename_);
  out.put('(');
  for (size_t i = 0; i < names_.size(); ++i) {
    out.put(names_[i]);
    out.put(i + 1 < names_.size() ? std::string_view(",") : std::string_view(")\n"));
  }
  // Whether each value position is quoted, up to the widest row.
  size_t widest = ragged_ ? 0 : width_;
  if (ragged_)
    for (size_t i = 0; i < nrows_; ++i) widest = std::max(widest, rowend(i) - rowbegin(i));
  std::vector<unsigned char> quoted(widest);
  for (size_t j = 0; j < widest; ++j) quoted[j] = kindat(static_cast<long>(j)) > 0;

  constexpr size_t kahead = 16;  // rows whose bytes are fetched ahead of use
  for (size_t i = 0; i < nrows_; ++i) {
    if (i + kahead < nrows_ && rowend(i + kahead) > rowbegin(i + kahead))
      __builtin_prefetch((*cells_)[rowbegin(i + kahead)].data());
    const value* v = cells_->data() + rowbegin(i);
    const size_t w = rowend(i) - rowbegin(i);
    // Exact length of the line: values, two quotes per quoted value, the
    // commas between values and the line end.
    size_t len = w;  // w - 1 commas and the line end (1 for an empty row)
    if (w == 0) len = 1;
    for (size_t j = 0; j < w; ++j) len += v[j].size() + (quoted[j] ? 2 : 0);
    char* p = out.append(len);
    for (size_t j = 0; j < w; ++j) {
      if (quoted[j]) *p++ = '\'';
      if (!v[j].empty()) std::memcpy(p, v[j].data(), v[j].size());
      p += v[j].size();
      if (quoted[j]) *p++ = '\'';
      *p++ = j + 1 < w ? ',' : '\n';
    }
    if (w == 0) *p++ = '\n';
    out.drain();
  }
  out.put('\n');
}

table table::projectframe(const std::vector<int>& positions) const {
  std::vector<std::string> names;
  std::vector<int32_t> kinds;
  names.reserve(positions.size());
  kinds.reserve(positions.size());
  for (int p : positions) {
    names.emplace_back(nameat(p));
    kinds.push_back(kindat(p));
  }
  table r("proba", std::move(names), std::move(kinds));
  r.sharestorage(*this);
  return r;
}

table table::select(const std::vector<int>& positions) const {
  table r = projectframe(positions);
  const size_t w = positions.size();
  if (!ragged_ && w == width_) {
    bool inplace = true;
    for (size_t k = 0; k < w && inplace; ++k) inplace = positions[k] == static_cast<int>(k);
    if (inplace) {  // every column kept in place: share the cells
      r.cells_ = cells_;
      r.width_ = w;
      r.nrows_ = nrows_;
      r.normal_ = normal_;
      return r;
    }
  }
  r.cellsmut().resize(nrows_ * w);
  r.width_ = w;
  r.nrows_ = nrows_;
  value* out = r.cellsmut().data();
  if (!ragged_) {
    const value* src = cells_->data();
    for (size_t i = 0; i < nrows_; ++i, src += width_)
      for (int p : positions) *out++ = p >= 0 && static_cast<size_t>(p) < width_ ? src[p] : value{};
  } else {
    for (size_t i = 0; i < nrows_; ++i) {
      const row src = getline(static_cast<long>(i));
      for (int p : positions) *out++ = valueat(src, p);
    }
  }
  return r;
}

table table::select(char op, std::string_view constant, int col,
                    const std::vector<int>& positions) const {
  table r = projectframe(positions);
  const size_t w = positions.size();
  cellarray& out = r.cellsmut();
  out.reserve(nrows_ * w);
  r.width_ = w;
  for (size_t i = 0; i < nrows_; ++i) {
    const row src = getline(static_cast<long>(i));
    const int c = comparevalues(valueat(src, col), constant);
    const bool pass = op == '=' ? c == 0 : op == '<' ? c < 0 : op == '>' ? c > 0 : true;
    if (!pass) continue;
    for (int p : positions) out.push_back(valueat(src, p));
    ++r.nrows_;
  }
  return r;
}

}  // namespace relrules
