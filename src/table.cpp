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
  size_t k = static_cast<size_t>(i);
  size_t b = rowbegin(k);
  return row(cells_.data() + b, ends_[k] - b);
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
    cells_.push_back(arena_->back());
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
  sharestorage(other);
  size_t base = cells_.size();
  cells_.insert(cells_.end(), other.cells_.begin(), other.cells_.end());
  for (size_t e : other.ends_) ends_.push_back(base + e);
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
  uint64_t key;
  size_t index;
};

}  // namespace

void table::normalise() {
  if (normal_) return;
  const size_t n = ends_.size();
  std::vector<sortentry> order(n);
  for (size_t i = 0; i < n; ++i) {
    size_t b = rowbegin(i);
    order[i] = {b < ends_[i] ? prefixkey(cells_[b]) : 0, i};
  }
  auto rowof = [this](size_t i) { return getline(static_cast<long>(i)); };
  std::sort(order.begin(), order.end(), [&](const sortentry& a, const sortentry& b) {
    if (a.key != b.key) return a.key < b.key;
    return comparerows(rowof(a.index), rowof(b.index)) < 0;
  });
  std::vector<value> cells;
  cells.reserve(cells_.size());
  std::vector<size_t> ends;
  ends.reserve(n);
  for (size_t k = 0; k < n; ++k) {
    row r = rowof(order[k].index);
    if (k > 0 && order[k].key == order[k - 1].key &&
        comparerows(r, rowof(order[k - 1].index)) == 0)
      continue;
    cells.insert(cells.end(), r.begin(), r.end());
    ends.push_back(cells.size());
  }
  cells_ = std::move(cells);
  ends_ = std::move(ends);
  normal_ = true;
}

void table::writerow(writer& out, row r) const {
  for (size_t j = 0; j < r.size(); ++j) {
    if (j > 0) out.put(',');
    if (kindat(static_cast<long>(j)) > 0) {
      out.put('\'');
      out.put(r[j]);
      out.put('\'');
    } else {
      out.put(r[j]);
    }
  }
  out.put('\n');
}

void table::print(writer& out) {
  normalise();
  out.put(tablename_);
  out.put('(');
  for (size_t i = 0; i < names_.size(); ++i) {
    out.put(names_[i]);
    out.put(i + 1 < names_.size() ? std::string_view(",") : std::string_view(")\n"));
  }
  for (size_t i = 0; i < ends_.size(); ++i) writerow(out, getline(static_cast<long>(i)));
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
  r.reserve(ends_.size(), ends_.size() * positions.size());
  for (size_t i = 0; i < ends_.size(); ++i) {
    row src = getline(static_cast<long>(i));
    for (int p : positions) r.cells_.push_back(valueat(src, p));
    r.ends_.push_back(r.cells_.size());
  }
  return r;
}

table table::select(char op, std::string_view constant, int col,
                    const std::vector<int>& positions) const {
  table r = projectframe(positions);
  for (size_t i = 0; i < ends_.size(); ++i) {
    row src = getline(static_cast<long>(i));
    int c = comparevalues(valueat(src, col), constant);
    bool pass = op == '=' ? c == 0 : op == '<' ? c < 0 : op == '>' ? c > 0 : true;
    if (!pass) continue;
    for (int p : positions) r.cells_.push_back(valueat(src, p));
    r.ends_.push_back(r.cells_.size());
  }
  return r;
}

}  // namespace relrules
