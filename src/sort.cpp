#include "sort.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "parallel.h"

namespace relrules {

// A position in a row's bytes: value `value`, from byte `offset` on.
struct depth {
  idx value;
  idx offset;
};

// Rows are sorted through an array of entries, one per row: the row's
// position and a key, a window of the row's bytes packed so that comparing
// keys as integers compares rows. A radix sort splits on the key bytes; a
// group whose keys are all equal loads the next window and carries on, so
// every value byte is sorted by radix, and rows are compared whole only in
// small groups. Repeats are marked in the entries as the groups they fall in
// are finished, so dropping them needs no comparisons.
template <class U>
class rowsorter {
 public:
  struct entry {
    U key;
    U index;  // the row's position; krepeat set when it repeats the row before it
  };
  static constexpr U krepeat = U{1} << (8 * sizeof(U) - 1);
  static constexpr U kposition = krepeat - 1;
  // Keys hold kwindow value bytes and, in the low byte, 0 when the row has
  // no value at the window's position, else 1 + how many of the window's
  // bytes the value fills.
  static constexpr idx kwindow = sizeof(U) - 1;

  rowsorter(const rowstore& rows, unsigned threads) : rows_(rows), threads_(threads) {}

  // Sorts a[0..n), whose keys are loaded at the start of the rows, and marks
  // repeats.
  void sort(entry* a, idx n) const { sortfrom(a, n, depth{0, 0}, kmsb); }

  // Like sort, with the groups of the first split sorted by several threads.
  void parallelsort(entry* a, idx n) const {
    idx count[256];
    depth d{0, 0};
    int byte = kmsb;
    for (;;) {
      if (n < ksmall) {
        smallsort(a, n);
        return;
      }
      const int b = splitbyte(a, n, byte, count);
      if (b >= 0) {
        partition(a, b, count);
        struct bucket {
          idx from, size;
        };
        std::vector<bucket> buckets;
        idx from = 0;
        for (idx c : count) {
          if (c > 1) buckets.push_back({from, c});
          from += c;
        }
        std::sort(buckets.begin(), buckets.end(),
                  [](const bucket& x, const bucket& y) { return x.size > y.size; });
        parallelfor(threads_, buckets.size(),
                    [&](idx k) { sortfrom(a + buckets[k].from, buckets[k].size, d, b - 1); });
        return;
      }
      if (!descend(a, n, d)) return;
      byte = kmsb;
    }
  }

  // The key of row i at depth d.
  U keyat(idx i, depth d) const { return keyof(rows_.at(i), d); }

  static bool repeat(const entry& e) { return (e.index & krepeat) != 0; }
  static idx position(const entry& e) { return static_cast<idx>(e.index & kposition); }

 private:
  static constexpr int kmsb = static_cast<int>(sizeof(U)) - 1;
  static constexpr idx ksmall = 64;  // groups below this size are compared whole

  static U keyof(row r, depth d) {
    if (d.value >= r.size()) return 0;
    const value v = r[d.value].view();
    const idx n = std::min<idx>(v.size() - d.offset, kwindow);
    U k = 0;
    for (idx b = 0; b < kwindow; ++b)
      k = static_cast<U>((k << 8) | (b < n ? static_cast<unsigned char>(v[d.offset + b]) : 0));
    return static_cast<U>((k << 8) | (n + 1));
  }

  // Sorts a[0..n) (keys loaded at depth d, equal in the bytes above `byte`)
  // and marks repeats. Every group but the largest is sorted by recursion,
  // the largest by the loop, so recursion is at most log2(n) deep.
  void sortfrom(entry* a, idx n, depth d, int byte) const {
    idx count[256];
    for (;;) {
      if (n < ksmall) {
        smallsort(a, n);
        return;
      }
      const int b = splitbyte(a, n, byte, count);
      if (b < 0) {
        if (!descend(a, n, d)) return;
        byte = kmsb;
        continue;
      }
      partition(a, b, count);
      int largest = 0;
      for (int k = 1; k < 256; ++k)
        if (count[k] > count[largest]) largest = k;
      idx from = 0, largestfrom = 0;
      for (int k = 0; k < 256; ++k) {
        if (k == largest)
          largestfrom = from;
        else if (count[k] > 1)
          sortfrom(a + from, count[k], d, b - 1);
        from += count[k];
      }
      a += largestfrom;
      n = count[largest];
      byte = b - 1;
    }
  }

  // a[0..n) share one key at depth d: moves d to the next window and loads
  // the keys there, or, when the rows have ended, marks all but the first
  // as repeats and returns false.
  bool descend(entry* a, idx n, depth& d) const {
    const idx low = a[0].key & 0xff;
    if (low == 0) {
      for (idx k = 1; k < n; ++k) a[k].index |= krepeat;
      return false;
    }
    d = low - 1 < kwindow ? depth{d.value + 1, 0} : depth{d.value, d.offset + kwindow};
    loadkeys(a, n, d);
    return true;
  }

  // Keys of a[0..n) at depth d. The rows lie anywhere in the cells and the
  // file, so the cells and then the bytes of rows further on are fetched ahead.
  void loadkeys(entry* a, idx n, depth d) const {
    constexpr idx kfar = 16, knear = 8;
    for (idx k = 0; k < n; ++k) {
      if (k + kfar < n) __builtin_prefetch(rows_.at(position(a[k + kfar])).data());
      if (k + knear < n) {
        const row r = rows_.at(position(a[k + knear]));
        if (d.value < r.size()) __builtin_prefetch(r[d.value].view().data() + d.offset);
      }
      a[k].key = keyat(position(a[k]), d);
    }
  }

  // Sorts a small group and marks repeats. The group's keys are loaded at
  // one depth, and the rows agree before it, so keys decide wherever they
  // differ; whole rows are compared only on equal keys.
  void smallsort(entry* a, idx n) const {
    if (n < 2) return;
    auto rowof = [this](const entry& e) { return rows_.at(position(e)); };
    std::sort(a, a + n, [&](const entry& x, const entry& y) {
      if (x.key != y.key) return x.key < y.key;
      return comparerows(rowof(x), rowof(y)) < 0;
    });
    for (idx k = 1; k < n; ++k)
      if (a[k].key == a[k - 1].key && comparerows(rowof(a[k]), rowof(a[k - 1])) == 0)
        a[k].index |= krepeat;
  }

  // Counts a[0..n) by key byte `byte`, from that byte down to the first that
  // tells two keys apart; returns that byte, or -1 when all keys are equal.
  static int splitbyte(const entry* a, idx n, int byte, idx (&count)[256]) {
    for (; byte >= 0; --byte) {
      const int shift = 8 * byte;
      std::fill(count, count + 256, 0);
      for (idx i = 0; i < n; ++i) ++count[(a[i].key >> shift) & 0xff];
      if (count[(a[0].key >> shift) & 0xff] != n) return byte;
    }
    return -1;
  }

  // Moves a[0..n) into buckets by key byte `byte`, in place (American flag).
  static void partition(entry* a, int byte, const idx (&count)[256]) {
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
        entry e = a[next[b]];
        idx dst = (e.key >> shift) & 0xff;
        while (dst != static_cast<idx>(b)) {
          std::swap(e, a[next[dst]++]);
          dst = (e.key >> shift) & 0xff;
        }
        a[next[b]++] = e;
      }
    }
  }

  const rowstore& rows_;
  unsigned threads_;
};

// Copies one row of w cells; the usual narrow rows without a library call.
inline void copyrow(const cell* from, idx w, cell* to) {
  switch (w) {
    case 1:
      to[0] = from[0];
      return;
    case 2:
      to[0] = from[0], to[1] = from[1];
      return;
    case 3:
      to[0] = from[0], to[1] = from[1], to[2] = from[2];
      return;
    case 4:
      to[0] = from[0], to[1] = from[1], to[2] = from[2], to[3] = from[3];
      return;
    default:
      std::copy(from, from + w, to);
  }
}

// Sorts with entries of U (uint32_t for fewer than 2^31 rows: 8 bytes a row).
template <class U>
void sortrows(rowstore& rows, unsigned threads) {
  using sorter = rowsorter<U>;
  using entry = typename sorter::entry;
  const idx n = rows.nrows_;
  const sorter s(rows, threads);
  bigvector<entry> order(n);
  constexpr idx kminchunk = 1 << 15;
  const idx chunks = chunksfor(threads, n, kminchunk);
  parallelfor(threads, chunks, [&](idx c) {
    for (idx i = n * c / chunks, end = n * (c + 1) / chunks; i < end; ++i)
      order[i] = {s.keyat(i, depth{0, 0}), static_cast<U>(i)};
  });
  if (chunks > 1)
    s.parallelsort(order.data(), n);
  else
    s.sort(order.data(), n);

  if (rows.ragged_) {
    // Rows of differing widths: gather the distinct rows into new arrays.
    rowstore::cellarray cells;
    cells.reserve(rows.cells_->size());
    bigvector<idx> ends;
    ends.reserve(n);
    for (idx k = 0; k < n; ++k) {
      if (sorter::repeat(order[k])) continue;
      const row r = rows.at(sorter::position(order[k]));
      cells.insert(cells.end(), r.begin(), r.end());
      ends.push_back(cells.size());
    }
    rows.cells_ = std::make_shared<rowstore::cellarray>(std::move(cells));
    rows.ends_ = std::move(ends);
    rows.nrows_ = rows.ends_.size();
    return;
  }

  // Rows of one width: permute them in place, following the cycles of the
  // permutation (entry k names the row that belongs at k), then drop repeats
  // by compacting in place. No second copy of the cells is made.
  const idx w = rows.width_;
  if (w == 0) {
    rows.nrows_ = std::min<idx>(n, 1);  // rows without values are all equal
    return;
  }
  std::vector<cell> held;  // one row, made when a row first moves
  cell* cells = rows.cellsmut().data();
  for (idx i = 0; i < n; ++i) {
    if (sorter::position(order[i]) == i) continue;
    held.resize(w);
    copyrow(cells + i * w, w, held.data());
    idx k = i;
    for (;;) {
      const idx from = sorter::position(order[k]);
      order[k].index = static_cast<U>(k) | (order[k].index & sorter::krepeat);
      if (from == i) {
        copyrow(held.data(), w, cells + k * w);
        break;
      }
      copyrow(cells + from * w, w, cells + k * w);
      k = from;
    }
  }
  idx kept = 0;
  for (idx k = 0; k < n; ++k) {
    if (sorter::repeat(order[k])) continue;
    if (kept != k) copyrow(cells + k * w, w, cells + kept * w);
    ++kept;
  }
  rows.nrows_ = kept;
  rows.cellsmut().resize(kept * w);
}

namespace {

// Whether each of rows [from, to] is no greater than the next row, if any.
bool ascending(const rowstore& rows, idx from, idx to) {
  const idx last = std::min(to + 1, rows.size());
  for (idx i = from + 1; i < last; ++i)
    if (comparerows(rows.at(i - 1), rows.at(i)) > 0) return false;
  return true;
}

// Whether the rows are already in order, repeats next to each other. The
// first rows are tried alone, so rows in no order are told at once.
bool ascending(const rowstore& rows, unsigned threads) {
  const idx n = rows.size();
  constexpr idx kfirst = 64;
  if (n <= kfirst) return ascending(rows, 0, n);
  if (!ascending(rows, 0, kfirst)) return false;
  constexpr idx kminchunk = 1 << 15;
  const idx chunks = chunksfor(threads, n - kfirst, kminchunk);
  std::vector<char> inorder(chunks, 0);
  parallelfor(threads, chunks, [&](idx c) {
    const idx from = kfirst + (n - kfirst) * c / chunks;
    const idx to = kfirst + (n - kfirst) * (c + 1) / chunks;
    inorder[c] = ascending(rows, from, to) ? 1 : 0;
  });
  return std::all_of(inorder.begin(), inorder.end(), [](char c) { return c != 0; });
}

}  // namespace

// Rows of one width already in order (a join that probes a sorted relation
// makes them so) need no sort: repeats lie next to each other and are
// dropped in place.
void droprepeatsinorder(rowstore& rows) {
  const idx n = rows.nrows_, w = rows.width_;
  cell* cells = rows.cellsmut().data();
  idx kept = std::min<idx>(n, 1);
  for (idx k = 1; k < n; ++k) {
    if (comparerows(row(cells + (kept - 1) * w, w), row(cells + k * w, w)) == 0) continue;
    if (kept != k) copyrow(cells + k * w, w, cells + kept * w);
    ++kept;
  }
  rows.nrows_ = kept;
  rows.cellsmut().resize(kept * w);
}

void normalise(rowstore& rows, unsigned threads) {
  if (rows.normal_) return;
  if (!rows.ragged_ && rows.width_ > 0 && ascending(rows, threads))
    droprepeatsinorder(rows);
  else if (rows.nrows_ < (idx{1} << 31))
    sortrows<uint32_t>(rows, threads);
  else
    sortrows<uint64_t>(rows, threads);
  rows.normal_ = true;
}

}  // namespace relrules
