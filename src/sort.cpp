#include "sort.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "parallel.h"

namespace relrules {
namespace {

// First eight bytes of a value, big-endian, zero-padded: a strictly smaller
// key means a strictly smaller value, so keys decide most comparisons
// without touching the value bytes.
uint64_t prefixkey(value v) {
  unsigned char b[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  if (!v.empty()) std::memcpy(b, v.data(), std::min<idx>(v.size(), 8));
  uint64_t k = 0;
  for (unsigned char c : b) k = (k << 8) | c;
  return k;
}

struct sortentry {
  uint64_t key;  // prefixkey of the row's first value (0 for an empty row)
  idx index;     // the row's position before sorting
};

// Counts a[0..n) by key byte `byte`, from the most significant byte down to
// the first that tells two keys apart; returns that byte, or -1 when all keys
// are equal.
int splitbyte(const sortentry* a, idx n, int byte, idx (&count)[256]) {
  for (; byte >= 0; --byte) {
    const int shift = 8 * byte;
    std::fill(count, count + 256, 0);
    for (idx i = 0; i < n; ++i) ++count[(a[i].key >> shift) & 0xff];
    if (count[(a[0].key >> shift) & 0xff] != n) return byte;
  }
  return -1;
}

// Moves a[0..n) into buckets by key byte `byte`, in place (American flag).
void partition(sortentry* a, int byte, const idx (&count)[256]) {
  const int shift = 8 * byte;
  idx next[256], end[256];
  idx sum = 0;
  for (int b = 0; b < 256; ++b) {
    next[b] = sum;
    sum += count[b];
    end[b] = sum;
  }
  for (int b = 0; b < 256; ++b) {
    while (next[b] < end[b]) {
      sortentry e = a[next[b]];
      idx d = (e.key >> shift) & 0xff;
      while (d != static_cast<idx>(b)) {
        std::swap(e, a[next[d]++]);
        d = (e.key >> shift) & 0xff;
      }
      a[next[b]++] = e;
    }
  }
}

// Sorts a[0..n) by key byte `byte` (7: most significant) and the bytes after
// it, in place, then each run of equal keys by row. Small ranges go to a
// comparison sort that compares keys, then rows.
template <class less>
void radixsort(sortentry* a, idx n, int byte, const less& cmp) {
  constexpr idx ksmall = 64;
  idx count[256];
  if (n >= ksmall && byte >= 0 && (byte = splitbyte(a, n, byte, count)) >= 0) {
    partition(a, byte, count);
    idx from = 0;
    for (int b = 0; b < 256; ++b) {
      if (count[b] > 1) radixsort(a + from, count[b], byte - 1, cmp);
      from += count[b];
    }
    return;
  }
  std::sort(a, a + n, cmp);
}

// radixsort with the buckets of the first split sorted by several threads,
// the largest first.
template <class less>
void parallelsort(sortentry* a, idx n, const less& cmp) {
  idx count[256];
  const int byte = splitbyte(a, n, 7, count);
  if (byte < 0) {
    std::sort(a, a + n, cmp);
    return;
  }
  partition(a, byte, count);
  struct bucket {
    idx from, size;
  };
  std::vector<bucket> buckets;
  idx from = 0;
  for (int b = 0; b < 256; ++b) {
    if (count[b] > 1) buckets.push_back({from, count[b]});
    from += count[b];
  }
  std::sort(buckets.begin(), buckets.end(),
            [](const bucket& x, const bucket& y) { return x.size > y.size; });
  parallelfor(buckets.size(),
              [&](idx k) { radixsort(a + buckets[k].from, buckets[k].size, byte - 1, cmp); });
}

}  // namespace

void normalise(rowstore& rows) {
  if (rows.normal_) return;
  const idx n = rows.nrows_;
  bigvector<sortentry> order(n);
  constexpr idx kminchunk = 1 << 15;
  const idx chunks = chunksfor(n, kminchunk);
  parallelfor(chunks, [&](idx c) {
    for (idx i = n * c / chunks, end = n * (c + 1) / chunks; i < end; ++i) {
      const idx b = rows.rowbegin(i);
      order[i] = {b < rows.rowend(i) ? prefixkey((*rows.cells_)[b]) : 0, i};
    }
  });
  auto rowof = [&rows](idx i) { return rows.at(i); };
  auto cmp = [&](const sortentry& a, const sortentry& b) {
    if (a.key != b.key) return a.key < b.key;
    return comparerows(rowof(a.index), rowof(b.index)) < 0;
  };
  if (chunks > 1)
    parallelsort(order.data(), n, cmp);
  else if (n > 0)
    radixsort(order.data(), n, 7, cmp);

  if (rows.ragged_) {
    // Rows of differing widths: gather the distinct rows into new arrays.
    rowstore::cellarray cells;
    cells.reserve(rows.cells_->size());
    bigvector<idx> ends;
    ends.reserve(n);
    for (idx k = 0; k < n; ++k) {
      const row r = rowof(order[k].index);
      if (k > 0 && order[k].key == order[k - 1].key &&
          comparerows(r, rowof(order[k - 1].index)) == 0)
        continue;
      cells.insert(cells.end(), r.begin(), r.end());
      ends.push_back(cells.size());
    }
    rows.cells_ = std::make_shared<rowstore::cellarray>(std::move(cells));
    rows.ends_ = std::move(ends);
    rows.nrows_ = rows.ends_.size();
    rows.normal_ = true;
    return;
  }

  // Rows of one width: permute them in place, following the cycles of the
  // permutation (order[k].index is the row that belongs at k), then drop
  // repeats by compacting in place. No second copy of the cells is made.
  const idx w = rows.width_;
  if (w > 0) {
    std::vector<value> held(w);
    value* cells = rows.cellsmut().data();
    for (idx i = 0; i < n; ++i) {
      if (order[i].index == i) continue;
      std::copy(cells + i * w, cells + (i + 1) * w, held.begin());
      idx k = i;
      for (;;) {
        const idx from = order[k].index;
        order[k].index = k;
        if (from == i) {
          std::copy(held.begin(), held.end(), cells + k * w);
          break;
        }
        std::copy(cells + from * w, cells + (from + 1) * w, cells + k * w);
        k = from;
      }
    }
    idx kept = n == 0 ? 0 : 1;
    for (idx k = 1; k < n; ++k) {
      const row last(cells + (kept - 1) * w, w), cur(cells + k * w, w);
      if (order[k].key == order[kept - 1].key && comparerows(cur, last) == 0) continue;
      if (kept != k) {
        std::copy(cur.begin(), cur.end(), cells + kept * w);
        order[kept].key = order[k].key;
      }
      ++kept;
    }
    rows.nrows_ = kept;
  } else if (n > 1) {
    rows.nrows_ = 1;  // rows without values are all equal
  }
  rows.cellsmut().resize(rows.nrows_ * w);
  rows.normal_ = true;
}

}  // namespace relrules
