// Rows of one relation by the hash of their key columns, for the in-memory
// join (join.cpp), and the indexes of held relations that the joins of
// several rules share (keycache), kept while the relation is unchanged.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

#include "bigmemory.h"
#include "parallel.h"
#include "rowstore.h"

namespace relrules {

// Folds a value into the hash eight bytes at a time; the last word carries
// the length, so ("ab","c") and ("a","bc") differ.
inline uint64_t mix(uint64_t h, value v) {
  constexpr uint64_t kmul = 0x9e3779b97f4a7c15ULL;
  const char* p = v.data();
  idx n = v.size();
  for (; n >= 8; p += 8, n -= 8) {
    uint64_t x;
    std::memcpy(&x, p, 8);
    h = (h ^ x) * kmul;
    h ^= h >> 32;
  }
  uint64_t x = 0;
  if (n > 0) std::memcpy(&x, p, n);
  h = (h ^ x ^ (static_cast<uint64_t>(v.size()) << 56)) * kmul;
  // A full avalanche, so that the index's low bits depend on every byte:
  // values that share their first bytes must not share a probe run.
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ULL;
  return h ^ (h >> 33);
}

// Hash of a row's values at `cols`.
inline uint64_t keyhash(row r, const std::vector<idx>& cols) {
  uint64_t h = 0xcbf29ce484222325ULL;
  for (idx c : cols) h = mix(h, valueat(r, c));
  return h;
}

// Fetches the cache line at `p` ahead of its use. On x86-64 it is the
// instruction itself: GCC drops __builtin_prefetch calls in the probe loop.
inline void fetch(const void* p) {
#if defined(__x86_64__)
  asm volatile("prefetcht0 (%0)" : : "r"(p));
#else
  __builtin_prefetch(p);
#endif
}

// Fetches the bytes of a row's values at `cols` (a hash of them follows).
inline void prefetchkey(row r, const std::vector<idx>& cols) {
  for (idx c : cols) fetch(valueat(r, c).data());
}

// Whether the first and the last sizeof(T) of the n bytes at p and at q
// are equal (n >= sizeof(T)): two overlapping loads a side.
template <class T>
inline bool sameends(const char* p, const char* q, idx n) {
  T a, b, c, d;
  std::memcpy(&a, p, sizeof(T));
  std::memcpy(&b, p + n - sizeof(T), sizeof(T));
  std::memcpy(&c, q, sizeof(T));
  std::memcpy(&d, q + n - sizeof(T), sizeof(T));
  return ((a ^ c) | (b ^ d)) == 0;
}

// Whether the n bytes at p and at q are equal; values of 4 to 16 bytes, the
// usual keys, by two overlapping loads each instead of a library call.
inline bool samebytes(const char* p, const char* q, idx n) {
  if (n >= 8 && n <= 16) return sameends<uint64_t>(p, q, n);
  if (n >= 4 && n < 8) return sameends<uint32_t>(p, q, n);
  if (n > 16) return std::memcmp(p, q, n) == 0;
  for (idx i = 0; i < n; ++i)
    if (p[i] != q[i]) return false;
  return true;
}

// Whether a's values at acols equal b's at bcols, pair by pair.
inline bool agree(row a, const std::vector<idx>& acols, row b, const std::vector<idx>& bcols) {
  for (idx k = 0; k < acols.size(); ++k) {
    const cell x = cellat(a, acols[k]), y = cellat(b, bcols[k]);
    if (x.sameas(y)) continue;
    const value u = x.view(), v = y.view();
    if (u.size() != v.size() || !samebytes(u.data(), v.data(), u.size())) return false;
  }
  return true;
}

// One relation's rows by the hash of their key columns: the rows of each
// bucket together, ascending, each row's position in a U whose bits above
// the position's hold a tag of its hash, so that most rows of other keys are
// passed over without reading their values (12 bits at a million rows).
// Takes a U per bucket (a bucket per two to four rows) and a U per row:
// 5 to 6 bytes a row with 32-bit positions; while it is made, 16 more (8
// while it is placed).
template <class U>
class keyindex {
 public:
  keyindex(const rowstore& rows, const std::vector<idx>& cols, unsigned threads) {
    const idx n = rows.size();
    mask_ = bucketsfor(n) - 1;
    while (rowbits_ < 64 && (uint64_t{1} << rowbits_) < n) ++rowbits_;
    tagbits_ = sizeof(U) * 8 - rowbits_;
    rowmask_ = rowbits_ >= 64 ? ~uint64_t{0} : (uint64_t{1} << rowbits_) - 1;
    bigvector<uint64_t> hashes(n);
    const idx chunks = chunksfor(threads, n, 1 << 15);
    parallelfor(threads, chunks, [&](idx c) {
      constexpr idx kahead = 16;
      const idx from = n * c / chunks, end = n * (c + 1) / chunks;
      for (idx i = from; i < end; ++i) {
        if (i + kahead < end) prefetchkey(rows.at(i + kahead), cols);
        hashes[i] = keyhash(rows.at(i), cols);
      }
    });
    place(hashes, threads);
  }

  // The number of buckets for n rows: a power of two, n / 4 or more.
  static idx bucketsfor(idx n) {
    idx buckets = 16;
    while (buckets < n / 4) buckets <<= 1;
    return buckets;
  }
  // The bytes an index of n rows holds.
  static uint64_t bytesfor(idx n) { return (bucketsfor(n) + 1 + n) * sizeof(U); }

  // Fetches what a lookup of h reads first.
  void prefetch(uint64_t h) const { fetch(&start_[h & mask_]); }
  void prefetchrows(uint64_t h) const {
    fetch(rows_.data() + start_[h & mask_]);  // may be the end (an empty bucket)
  }
  // The first row whose hash may be h, or `none` (for fetching it early).
  static constexpr idx none = ~idx{0};
  idx first(uint64_t h) const {
    const uint64_t tag = tagof(h);
    for (idx k = start_[h & mask_], end = start_[(h & mask_) + 1]; k < end; ++k)
      if ((rows_[k] & ~rowmask_) == tag) return rows_[k] & rowmask_;
    return none;
  }
  // Calls f(row) for every row whose key hashed to h, ascending (and for a
  // few whose key did not: the caller compares values).
  template <class F>
  void each(uint64_t h, const F& f) const {
    const uint64_t tag = tagof(h);
    for (idx k = start_[h & mask_], end = start_[(h & mask_) + 1]; k < end; ++k)
      if ((rows_[k] & ~rowmask_) == tag) f(static_cast<idx>(rows_[k] & rowmask_));
  }
  // The bytes it holds.
  uint64_t bytes() const { return (start_.size() + rows_.size()) * sizeof(U); }

 private:
  // A row on its way to its bucket: what rows_ holds for it, and the bucket.
  struct entry {
    U placed;
    U bucket;
  };

  // The number of ranges of buckets to place the rows in: a power of two
  // such that a range's part of start_ and rows_ and its entries, about a
  // megabyte, stay in cache while the range is placed.
  idx rangesfor(idx n) const {
    const idx buckets = mask_ + 1;
    const uint64_t bytes = (buckets + n) * sizeof(U) + n * sizeof(entry);
    idx ranges = 1;
    while (ranges < 1024 && ranges < buckets && bytes / ranges > (idx{1} << 20)) ranges <<= 1;
    return ranges;
  }

  // Counting sort of the rows by bucket in two passes: the rows are spread
  // by range of buckets (the rows of each chunk counted, then written, in
  // row order), then each range's rows are counted and placed in cache, a
  // task a range, so that each hash is read twice whatever the size.
  void place(bigvector<uint64_t>& hashes, unsigned threads) {
    const idx n = hashes.size(), buckets = mask_ + 1, ranges = rangesfor(n);
    const idx width = buckets / ranges;
    unsigned shift = 0;  // a bucket's range: the bucket >> shift
    while ((idx{1} << shift) < width) ++shift;
    const idx chunks = chunksfor(threads, n, 1 << 16);
    // counts[c * ranges + r]: chunk c's rows in range r, then where they go.
    std::vector<idx> counts(chunks * ranges, 0);
    parallelfor(threads, chunks, [&](idx c) {
      idx* mine = counts.data() + c * ranges;
      for (idx i = n * c / chunks, end = n * (c + 1) / chunks; i < end; ++i)
        ++mine[(hashes[i] & mask_) >> shift];
    });
    std::vector<idx> offsets(ranges + 1, 0);  // where each range's entries start
    for (idx r = 0, at = 0; r < ranges; ++r) {
      offsets[r] = at;
      for (idx c = 0; c < chunks; ++c) {
        const idx count = counts[c * ranges + r];
        counts[c * ranges + r] = at;
        at += count;
      }
    }
    offsets[ranges] = n;
    bigarray<entry> entries(n);
    parallelfor(threads, chunks, [&](idx c) {
      idx* at = counts.data() + c * ranges;
      for (idx i = n * c / chunks, end = n * (c + 1) / chunks; i < end; ++i) {
        const uint64_t h = hashes[i];
        entries[at[(h & mask_) >> shift]++] = {static_cast<U>(tagof(h) | i),
                                               static_cast<U>(h & mask_)};
      }
    });
    bigvector<uint64_t>().swap(hashes);
    start_.assign(buckets + 1, 0);
    rows_.resize(n);
    parallelfor(threads, ranges, [&](idx r) {
      placerange(entries.data() + offsets[r], entries.data() + offsets[r + 1], r * width, width,
                 offsets[r]);
    });
    start_[buckets] = static_cast<U>(n);
  }

  // Places the rows of entries [from, to), those of buckets [lo, lo + width),
  // into rows_ from `at` on, and sets those buckets' starts.
  void placerange(const entry* from, const entry* to, idx lo, idx width, idx at) {
    const idx first = at;
    for (const entry* e = from; e < to; ++e) ++start_[e->bucket];
    for (idx b = lo; b < lo + width; ++b) {  // start_[b]: where bucket b starts
      const idx count = start_[b];
      start_[b] = static_cast<U>(at);
      at += count;
    }
    for (const entry* e = from; e < to; ++e) rows_[start_[e->bucket]++] = e->placed;
    for (idx b = lo + width - 1; b > lo; --b) start_[b] = start_[b - 1];
    start_[lo] = static_cast<U>(first);
  }

  // The tag of hash h in place above the row bits: its top bits.
  uint64_t tagof(uint64_t h) const {
    return tagbits_ == 0 ? 0 : (h >> (64 - tagbits_)) << rowbits_;
  }

  idx mask_ = 0;
  unsigned rowbits_ = 1, tagbits_ = 0;
  uint64_t rowmask_ = 0;
  bigvector<U> start_;
  bigvector<U> rows_;
};

// A held relation's index on some of its columns, kept for later joins,
// with what the last semi-join that probed it found: a semi-join of the
// very same cells (held here, so that they cannot change) on the same
// columns finds the same rows.
struct keptindex {
  keptindex(const rowstore& rows, std::vector<idx> keys, unsigned threads)
      : cols(std::move(keys)), index(rows, cols, threads) {}
  std::vector<idx> cols;  // the relation's key columns
  keyindex<uint32_t> index;
  struct probing {
    std::shared_ptr<const void> cells;  // the probing rows' cell array
    idx rows = 0, width = 0;            // their number and width (uniform rows)
    std::vector<idx> cols;              // their key columns
    bigvector<unsigned char> matched;   // per probing row: whether some row agrees
  } last;
  uint64_t bytes() const { return index.bytes() + last.matched.size(); }
};

// The indexes that joins keep of held relations, by relation position. The
// owner (the catalogue) drops a relation's indexes whenever its rows change.
// A relation is indexed for keeping from its second join on, and only while
// all kept indexes take no more than `limit` bytes.
class keycache {
 public:
  explicit keycache(uint64_t limit) : limit_(limit) {}
  // The kept index of relation `rel` on `cols`, or null.
  keptindex* find(idx rel, const std::vector<idx>& cols);
  // Counts a join that would index `rel`; whether an index of it is worth
  // keeping (an earlier join indexed it too).
  bool worthkeeping(idx rel) { return joins_[rel]++ > 0; }
  // Makes and keeps relation `rel`'s index on `cols` over `rows` (its rows);
  // null when it would take the kept indexes past the limit.
  keptindex* make(idx rel, const rowstore& rows, const std::vector<idx>& cols, unsigned threads);
  // Forgets relation `rel`'s indexes (its rows changed).
  void drop(idx rel);
  // Keeps `p` as what the last semi-join probing `k` found, unless that
  // would take the kept indexes past the limit.
  void remember(keptindex& k, keptindex::probing p);
  uint64_t bytes() const { return bytes_; }

 private:
  uint64_t limit_;
  uint64_t bytes_ = 0;
  std::unordered_map<idx, std::vector<std::unique_ptr<keptindex>>> kept_;
  std::unordered_map<idx, idx> joins_;
};

}  // namespace relrules
