#include "sort.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <vector>

#include "parallel.h"

namespace relrules {
namespace {

// Where each of 256 buckets of `count` entries starts and ends when they lie
// one after another in bucket order.
inline void bucketbounds(const idx (&count)[256], idx (&next)[256], idx (&end)[256]) {
  idx sum = 0;
  for (int b = 0; b < 256; ++b) {
    next[b] = sum;
    sum += count[b];
    end[b] = sum;
  }
}

// The 2 and 4 bytes at p read as big-endian numbers.
inline uint16_t bigendian16(const unsigned char* p) {
  uint16_t x;
  std::memcpy(&x, p, sizeof x);
  return __builtin_bswap16(x);
}
inline uint32_t bigendian32(const unsigned char* p) {
  uint32_t x;
  std::memcpy(&x, p, sizeof x);
  return __builtin_bswap32(x);
}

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
// Rows of one width, one after another from `base`.
struct flatrows {
  const cell* base;
  idx width;
  row at(idx i) const { return row(base + i * width, width); }
};

template <class U, class R = rowstore>
class rowsorter {
 public:
  struct entry {
    U key;
    U index;  // the row's position; krepeat set when it repeats the row before it
  };
  static constexpr U krepeat = U{1} << (8 * sizeof(U) - 1);
  static constexpr U kposition = krepeat - 1;
  // Keys hold kwindow value bytes and, in the low byte, 0 when the row has
  // no value at the window's position, 1 + how many of the window's bytes
  // the value fills when it ends inside the window, kfilled when it fills
  // the window and ends there, kgoeson when it goes on past it. Rows whose
  // keys tie thus know whether their values have ended, and go on to the
  // next value at once.
  static constexpr idx kwindow = sizeof(U) - 1;
  static constexpr idx kfilled = kwindow + 1, kgoeson = kwindow + 2;

  rowsorter(const R& rows, unsigned threads) : rows_(rows), threads_(threads) {}

  // Sorts a[0..n), whose keys are loaded at the start of the rows, and marks
  // repeats.
  void sort(entry* a, idx n) const { sortfrom(a, n, depth{0, 0}, kmsb); }
  // Sorts a[0..n), whose rows agree before depth d and whose keys are
  // loaded there, and marks repeats.
  void sort(entry* a, idx n, depth d) const { sortfrom(a, n, d, kmsb); }

  // The depth after d for rows whose key at d is `key` (low byte not 0).
  static depth after(depth d, U key) {
    const idx low = key & 0xff;
    return low == kgoeson ? depth{d.value, d.offset + kwindow} : depth{d.value + 1, 0};
  }

  // Like sort, with the groups of the first split sorted by several threads.
  void parallelsort(entry* a, idx n) const {
    idx count[256];
    depth d{0, 0};
    int byte = kmsb;
    for (;;) {
      if (n < ksmall) {
        smallsort(a, n, d);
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

  // The key of row r at depth d.
  static U keyof(row r, depth d) {
    if (d.value >= r.size()) return 0;
    const value v = r[d.value].view();
    const idx left = v.size() - d.offset, n = std::min<idx>(left, kwindow);
    const U k = window(reinterpret_cast<const unsigned char*>(v.data()) + d.offset, n);
    const idx low = left < kwindow ? left + 1 : left == kwindow ? kfilled : kgoeson;
    return static_cast<U>(k | low);
  }

  // The n bytes at p (n <= kwindow) as the top bytes of a U, zeros below:
  // two overlapping loads instead of a loop over the bytes.
  static U window(const unsigned char* p, idx n) {
    constexpr idx bits = 8 * sizeof(U);
    if constexpr (sizeof(U) == 8) {
      if (n >= 4)
        return static_cast<U>(U{bigendian32(p)} << 32 | U{bigendian32(p + n - 4)}
                                                            << (bits - 8 * n));
    }
    if (n >= 2)
      return static_cast<U>(U{bigendian16(p)} << (bits - 16) | U{bigendian16(p + n - 2)}
                                                                   << (bits - 8 * n));
    return n == 1 ? static_cast<U>(U{p[0]} << (bits - 8)) : U{0};
  }

  // Counts a[0..n) by key byte `byte`, from that byte down to the first that
  // tells two keys apart; returns that byte, or -1 when all keys are equal.
  // `keyfor(a[i])` is a[i]'s key.
  template <class T, class K>
  static int splitbyte(const T* a, idx n, int byte, idx (&count)[256], K keyfor) {
    for (; byte >= 0; --byte) {
      const int shift = 8 * byte;
      std::fill(count, count + 256, 0);
      for (idx i = 0; i < n; ++i) ++count[(keyfor(a[i]) >> shift) & 0xff];
      if (count[(keyfor(a[0]) >> shift) & 0xff] != n) return byte;
    }
    return -1;
  }

  static bool repeat(const entry& e) { return (e.index & krepeat) != 0; }
  static idx position(const entry& e) { return static_cast<idx>(e.index & kposition); }

 private:
  static constexpr int kmsb = static_cast<int>(sizeof(U)) - 1;
  static constexpr idx ksmall = 64;  // groups below this size are compared whole

  // Sorts a[0..n) (keys loaded at depth d, equal in the bytes above `byte`)
  // and marks repeats. Every group but the largest is sorted by recursion,
  // the largest by the loop, so recursion is at most log2(n) deep.
  void sortfrom(entry* a, idx n, depth d, int byte) const {
    idx count[256];
    for (;;) {
      if (n < ksmall) {
        smallsort(a, n, d);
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
    if ((a[0].key & 0xff) == 0) {
      for (idx k = 1; k < n; ++k) a[k].index |= krepeat;
      return false;
    }
    d = after(d, a[0].key);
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
  // depth d, and the rows agree before it, so keys decide wherever they
  // differ; rows of one key load the next window and are sorted by it. No
  // row is compared whole, and each row's bytes are read once.
  void smallsort(entry* a, idx n, depth d) const {
    for (;;) {
      if (n < 2) return;
      std::sort(a, a + n, [](const entry& x, const entry& y) { return x.key < y.key; });
      if (a[0].key == a[n - 1].key) {
        if (!descend(a, n, d)) return;
        continue;
      }
      // Each run of one key is shorter than the group: recursion is at most
      // ksmall deep. Two rows of one key, the usual tie, go on window by
      // window on their own, without sorting. The next windows of tied rows
      // are fetched for the whole group first, so that their misses overlap.
      for (idx i = 1; i < n; ++i)
        if (a[i].key == a[i - 1].key) {
          fetchnext(a[i - 1], d);
          fetchnext(a[i], d);
        }
      for (idx i = 0; i < n;) {
        idx j = i + 1;
        while (j < n && a[j].key == a[i].key) ++j;
        depth next = d;
        if (j - i == 2)
          ordertied(a[i], a[i + 1], d);
        else if (j - i > 2 && descend(a + i, j - i, next))
          smallsort(a + i, j - i, next);
        i = j;
      }
      return;
    }
  }

  // Fetches the bytes of e's row at the depth after d into cache.
  void fetchnext(const entry& e, depth d) const {
    if ((e.key & 0xff) == 0) return;
    const depth next = after(d, e.key);
    const row r = rows_.at(position(e));
    if (next.value < r.size()) __builtin_prefetch(r[next.value].view().data() + next.offset);
  }

  // Puts two entries whose keys at depth d tie in order, loading their
  // next windows until they differ; the second is marked as a repeat when
  // the rows end together.
  void ordertied(entry& x, entry& y, depth d) const {
    for (;;) {
      if ((x.key & 0xff) == 0) {
        y.index |= krepeat;
        return;
      }
      d = after(d, x.key);
      x.key = keyat(position(x), d);
      y.key = keyat(position(y), d);
      if (x.key != y.key) {
        if (x.key > y.key) std::swap(x, y);
        return;
      }
    }
  }

  static int splitbyte(const entry* a, idx n, int byte, idx (&count)[256]) {
    return splitbyte(a, n, byte, count, [](const entry& e) { return e.key; });
  }

  // Moves a[0..n) into buckets by key byte `byte`, in place (American flag).
  static void partition(entry* a, int byte, const idx (&count)[256]) {
    const int shift = 8 * byte;
    idx next[256], end[256];
    bucketbounds(count, next, end);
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

  const R& rows_;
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

// Moves the n rows at `cells` (w values each) into the order of `order`
// (entry k names the row that belongs at k) in place, following the
// permutation's cycles, then moves the rows not marked as repeats to the
// front, in order; returns how many there are. Rows move one at a time, so
// no second copy of the cells is made.
template <class S>
idx permuterows(cell* cells, idx w, typename S::entry* order, idx n) {
  using U = decltype(order->index);
  std::vector<cell> held;  // one row, made when a row first moves
  for (idx i = 0; i < n; ++i) {
    if (S::position(order[i]) == i) continue;
    held.resize(w);
    copyrow(cells + i * w, w, held.data());
    idx k = i;
    for (;;) {
      const idx from = S::position(order[k]);
      order[k].index = static_cast<U>(k) | (order[k].index & S::krepeat);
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
    if (S::repeat(order[k])) continue;
    if (kept != k) copyrow(cells + k * w, w, cells + kept * w);
    ++kept;
  }
  return kept;
}

// Rows of one width, sorted a piece at a time. Every row has a 4-byte key, a
// window of its bytes as rowsorter<uint32_t> makes it; the rows themselves,
// keys alongside, are spread in place by key bytes (American flag), the
// keys of a span of rows loaded at the next window when they are all equal,
// until each piece of rows is no larger than kpiece or its rows are all
// equal. A piece's rows then lie together, so sorting it, and putting its
// rows in order, work within a core's cache instead of following a
// permutation over the whole relation; the pieces in order are the rows in
// order, and repeats fall in one piece.
class piecesorter {
 public:
  // Copies the bytes of cells[0..count) to `to` on and points the cells at
  // the copies; returns the end of the copies (rowstore::gather).
  using gatherfn = char* (*)(cell* cells, idx count, char* to);
  using spreadkeys = rowsorter<uint32_t, flatrows>;
  using keysorter = rowsorter<uint64_t, flatrows>;
  // Rows [from, from + size), which agree before depth d and on the key
  // bytes above `byte` of their keys, loaded at d.
  struct span {
    idx from, size;
    depth d;
    int byte;
  };
  // Rows up to this many are sorted in one piece: their cells, their sort
  // entries and most of their bytes fit in a core's cache.
  static constexpr idx kpiece = idx{1} << 12;

  // With `gather`, each piece's kept rows have their bytes copied, in
  // order, as soon as it is sorted, while they are still in cache.
  piecesorter(cell* cells, uint32_t* keys, idx w, gatherfn gather = nullptr)
      : cells_(cells), keys_(keys), w_(w), gather_(gather) {}

  // Row i's key at depth d.
  uint32_t keyat(idx i, depth d) const { return spreadkeys::keyof(rowat(i), d); }

  // Splits s by the first key byte that tells its rows apart, loading their
  // keys at the next depth while they are all equal, and appends the parts
  // in order. False, with s at the depth reached, when s is no larger than a
  // piece or its rows are all equal.
  bool split(span& s, std::vector<span>& parts) const {
    for (;;) {
      if (s.size <= kpiece) return false;
      idx count[256];
      const int b = spreadkeys::splitbyte(keys_ + s.from, s.size, s.byte, count,
                                          [](uint32_t k) { return k; });
      if (b >= 0) {
        spread(s.from, b, count);
        idx from = s.from;
        for (const idx c : count) {
          if (c > 0) parts.push_back({from, c, s.d, b - 1});
          from += c;
        }
        return true;
      }
      if ((keys_[s.from] & 0xff) == 0) return false;  // the rows have ended: all equal
      s.d = spreadkeys::after(s.d, keys_[s.from]);
      s.byte = 3;
      loadkeys(s);
    }
  }

  // Splits s until every part is a piece, and sorts each piece as soon as
  // it is made, while the rows the split just moved are still in cache; the
  // kept rows are moved to start at row `to` (at most s.from), and, when
  // gathering, their bytes copied from `bytesto` on, in order. Returns how
  // many rows are kept.
  idx cutandsort(const span& s, idx to, char* bytesto = nullptr) const {
    std::vector<span> todo{s}, parts;
    std::vector<keysorter::entry> entries;  // room kept from piece to piece
    const idx start = to;
    while (!todo.empty()) {
      span t = todo.back();
      todo.pop_back();
      parts.clear();
      if (split(t, parts))
        todo.insert(todo.end(), parts.rbegin(), parts.rend());
      else
        to += sortpiece(t, to, entries, bytesto);
    }
    return to - start;
  }

 private:
  // Sorts piece p, drops its repeats and moves its rows to start at row
  // `to` (at most p.from); returns how many rows are kept. `entries` is
  // room the caller keeps from piece to piece; when gathering, the kept
  // rows' bytes are copied to `bytesto`, which moves past them.
  idx sortpiece(const span& p, idx to, std::vector<keysorter::entry>& entries,
                char*& bytesto) const {
    cell* c = cells_ + p.from * w_;
    idx kept = 1;  // a piece larger than kpiece is of equal rows
    if (p.size <= kpiece) {
      warm(c, p.size);
      entries.resize(p.size);
      const flatrows rows{c, w_};
      const keysorter s(rows, 1);
      for (idx k = 0; k < p.size; ++k) entries[k] = {s.keyat(k, p.d), k};
      s.sort(entries.data(), p.size, p.d);
      kept = permuterows<keysorter>(c, w_, entries.data(), p.size);
    }
    if (gather_) bytesto = gather_(c, kept * w_, bytesto);
    if (to != p.from) std::copy(c, c + kept * w_, cells_ + to * w_);
    return kept;
  }

  row rowat(idx i) const { return row(cells_ + i * w_, w_); }

  // Keys of s's rows at s.d. The rows lie together, their bytes anywhere
  // in the file: the bytes of rows further on are fetched ahead, and so is
  // the start of their next value, which rows that tie on this one read
  // when their piece is sorted (it often lies on another cache line).
  void loadkeys(const span& s) const {
    constexpr idx kahead = 64;  // enough misses in flight to cover memory's latency
    for (idx i = s.from, end = s.from + s.size; i < end; ++i) {
      if (i + kahead < end && s.d.value < w_) {
        const row r = rowat(i + kahead);
        __builtin_prefetch(r[s.d.value].view().data() + s.d.offset);
        if (s.d.value + 1 < w_) __builtin_prefetch(r[s.d.value + 1].view().data());
      }
      keys_[i] = keyat(i, s.d);
    }
  }

  // Moves the rows from `from` on into buckets by key byte `byte`, whose
  // counts are `count`, in place.
  void spread(idx from, int byte, const idx (&count)[256]) const {
    switch (w_) {  // the usual narrow rows move as fixed-size blocks
      case 1:
        return spreadrows<1>(from, byte, count);
      case 2:
        return spreadrows<2>(from, byte, count);
      case 3:
        return spreadrows<3>(from, byte, count);
      case 4:
        return spreadrows<4>(from, byte, count);
      default:
        return spreadrows<0>(from, byte, count);
    }
  }

  // spread for rows of W cells, or of w_ when W is 0.
  template <idx W>
  void spreadrows(idx from, int byte, const idx (&count)[256]) const {
    const idx w = W > 0 ? W : w_;
    cell* c = cells_ + from * w;
    uint32_t* k = keys_ + from;
    const int shift = 8 * byte;
    idx next[256], end[256];
    bucketbounds(count, next, end);
    std::array<cell, W> fixed;
    std::vector<cell> wide(W > 0 ? 0 : w);
    cell* const held = W > 0 ? fixed.data() : wide.data();
    for (idx b = 0; b < 256; ++b) {
      while (next[b] < end[b]) {
        const idx i = next[b];
        uint32_t key = k[i];
        idx dst = (key >> shift) & 0xff;
        if (dst != b) {
          copyrow(c + i * w, w, held);
          do {
            const idx j = next[dst]++;
            std::swap(key, k[j]);
            std::swap_ranges(held, held + w, c + j * w);
            dst = (key >> shift) & 0xff;
          } while (dst != b);
          copyrow(held, w, c + i * w);
          k[i] = key;
        }
        ++next[b];
      }
    }
  }

  // Reads the cells of the n rows at c in order and fetches the start of
  // each row's bytes, which lie anywhere in the file: the sort then finds
  // both in cache, instead of waiting on each row it compares.
  void warm(const cell* c, idx n) const {
    for (idx k = 0; k < n; ++k) __builtin_prefetch(c[k * w_].view().data());
  }

  cell* cells_;
  uint32_t* keys_;
  idx w_;
  gatherfn gather_;
};

// The groups of `groups` (spans in row order) larger than a share of the n
// rows split again, the groups side by side on up to `threads` threads,
// twice at most; the result in row order. The first split of rows of
// random numbers makes about ten groups, one a leading digit: sorted side
// by side, the thread that sorts the last one would work on alone for
// about a tenth of the sort.
std::vector<piecesorter::span> splitlarge(const piecesorter& ps,
                                          std::vector<piecesorter::span> groups, idx n,
                                          unsigned threads) {
  using span = piecesorter::span;
  const idx share = n / (8 * idx{threads});
  std::vector<char> final(groups.size(), 0);  // no split left to make
  for (int round = 0; round < 2 && threads > 1; ++round) {
    std::vector<idx> large;
    for (idx g = 0; g < groups.size(); ++g)
      if (!final[g] && groups[g].size > share) large.push_back(g);
    if (large.empty()) break;
    std::vector<std::vector<span>> parts(groups.size());
    parallelfor(threads, large.size(), [&](idx k) {
      span s = groups[large[k]];
      if (!ps.split(s, parts[large[k]])) parts[large[k]] = {s};
    });
    std::vector<span> next;
    std::vector<char> nextfinal;
    for (idx g = 0; g < groups.size(); ++g) {
      if (parts[g].empty()) parts[g] = {groups[g]};
      const bool unsplit = parts[g].size() == 1;
      for (const span& p : parts[g]) {
        next.push_back(p);
        nextfinal.push_back(final[g] || unsplit ? 1 : 0);
      }
    }
    groups = std::move(next);
    final = std::move(nextfinal);
  }
  return groups;
}

// How a sort copies the bytes of its rows, in their new order, into one
// buffer of their own: rowstore's gathering, which only the store may do
// (the cells then point into the buffer, which the store must hold).
struct gathering {
  // The bytes of cells[0..count) that gather copies; sets `escaped` when
  // some cell is left as it is.
  uint64_t (*bytes)(const cell* cells, idx count, bool& escaped) = nullptr;
  piecesorter::gatherfn copy = nullptr;
  uint64_t minbytes = knogather;  // fewer bytes than this are left in place
  // Set by the sort: the buffer, null when the rows were not worth
  // gathering, and whether cells were left pointing where they did.
  std::shared_ptr<const void> buffer;
  bool escaped = false;
};

// Room for the bytes of each group of rows, one after another in `g`'s
// buffer: where each group's begin, or an empty list when the rows have
// fewer than g.minbytes bytes.
std::vector<char*> gatherroom(const cell* cells, idx w, std::span<const piecesorter::span> groups,
                              gathering& g, unsigned threads) {
  std::vector<uint64_t> at(groups.size() + 1, 0);
  std::vector<char> escaped(groups.size(), 0);
  parallelfor(threads, groups.size(), [&](idx k) {
    bool e = false;
    at[k + 1] = g.bytes(cells + groups[k].from * w, groups[k].size * w, e);
    escaped[k] = e ? 1 : 0;
  });
  for (idx k = 0; k < groups.size(); ++k) at[k + 1] += at[k];
  if (at.back() < g.minbytes) return {};
  auto buffer = std::make_shared<bigarray<char>>(at.back());
  std::vector<char*> room(groups.size());
  for (idx k = 0; k < groups.size(); ++k) room[k] = buffer->data() + at[k];
  g.buffer = std::move(buffer);
  g.escaped = std::any_of(escaped.begin(), escaped.end(), [](char e) { return e != 0; });
  return room;
}

// Sorts the n rows at `cells` (w > 0 values each) and drops repeats, the
// kept rows moved to the front; returns how many there are. The first
// split is made on this thread, the large groups it makes split again side
// by side (splitlarge), and the groups then cut and sorted by up to
// `threads` threads, the largest first. With `gather`, the rows' bytes are
// copied into its buffer in their new order, when there are enough of them.
idx sortflat(cell* cells, idx n, idx w, unsigned threads, gathering* gather) {
  using span = piecesorter::span;
  const bigarray<uint32_t> keys(n);  // each written before it is read
  piecesorter ps(cells, keys.data(), w);
  constexpr idx kminchunk = 1 << 15;
  const idx chunks = chunksfor(threads, n, kminchunk);
  parallelfor(threads, chunks, [&](idx c) {
    for (idx i = n * c / chunks, end = n * (c + 1) / chunks; i < end; ++i)
      keys[i] = ps.keyat(i, depth{0, 0});
  });
  span all{0, n, depth{0, 0}, 3};
  std::vector<span> groups;
  if (!ps.split(all, groups)) groups.push_back(all);
  groups = splitlarge(ps, std::move(groups), n, threads);
  const std::vector<char*> room =
      gather ? gatherroom(cells, w, groups, *gather, threads) : std::vector<char*>();
  if (!room.empty()) ps = piecesorter(cells, keys.data(), w, gather->copy);
  std::vector<idx> kept(groups.size());
  auto sortgroup = [&](idx g) {
    kept[g] = ps.cutandsort(groups[g], groups[g].from, room.empty() ? nullptr : room[g]);
    // A sorted group's keys are done with: while gathering, their pages go
    // back as the copies take up new ones.
    if (!room.empty()) giveback(keys.data() + groups[g].from, groups[g].size * sizeof(uint32_t));
  };
  std::vector<idx> bysize(groups.size());
  for (idx g = 0; g < groups.size(); ++g) bysize[g] = g;
  std::sort(bysize.begin(), bysize.end(),
            [&](idx x, idx y) { return groups[x].size > groups[y].size; });
  parallelfor(threads, groups.size(), [&](idx t) { sortgroup(bysize[t]); });
  idx out = 0;
  for (idx g = 0; g < groups.size(); ++g) {
    cell* from = cells + groups[g].from * w;
    if (out != groups[g].from) std::copy(from, from + kept[g] * w, cells + out * w);
    out += kept[g];
  }
  return out;
}

}  // namespace

// Sorts rows of one width a piece at a time (see piecesorter); rows of
// differing widths with entries of U (uint32_t for fewer than 2^31 rows:
// 8 bytes a row).
template <class U>
void sortrows(rowstore& rows, unsigned threads, uint64_t gatherfrom) {
  const idx n = rows.nrows_;
  if (!rows.ragged_) {
    const idx w = rows.width_;
    if (w == 0) {
      rows.nrows_ = std::min<idx>(n, 1);  // rows without values are all equal
      return;
    }
    gathering g;
    g.bytes = [](const cell* c, idx count, bool& escaped) {
      return rowstore::gatherable(c, count, escaped);
    };
    g.copy = [](cell* c, idx count, char* to) { return rowstore::gather(c, count, to); };
    g.minbytes = gatherfrom;
    const bool gather = gatherfrom != knogather;
    const idx kept = sortflat(rows.cellsmut().data(), n, w, threads, gather ? &g : nullptr);
    rows.nrows_ = kept;
    rows.cellsmut().resize(kept * w);
    if (g.buffer) rows.gathered(g.buffer, g.escaped);
    return;
  }
  // Rows of differing widths: sorted through entries, then the distinct
  // rows gathered into new arrays.
  using sorter = rowsorter<U>;
  using entry = typename sorter::entry;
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

void normalise(rowstore& rows, unsigned threads, uint64_t gatherfrom) {
  if (rows.normal_) return;
  if (!rows.ragged_ && rows.width_ > 0 && ascending(rows, threads))
    droprepeatsinorder(rows);
  else if (rows.nrows_ < (idx{1} << 31))
    sortrows<uint32_t>(rows, threads, gatherfrom);
  else
    sortrows<uint64_t>(rows, threads, gatherfrom);
  rows.normal_ = true;
}

}  // namespace relrules
