#include "join.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <utility>

#include "parallel.h"

namespace relrules {
namespace {

// Folds a value into the hash eight bytes at a time; the last word carries
// the length, so ("ab","c") and ("a","bc") differ.
uint64_t mix(uint64_t h, value v) {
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

table product(const table& left, const table& right, const columns& result) {
  const std::vector<idx> lcols = allcolumns(left.width());
  const std::vector<idx> rcols = allcolumns(right.width());
  table out("result", result);
  const idx rows = left.rowcount() * right.rowcount();
  out.rows().reserve(rows, rows * (lcols.size() + rcols.size()));
  rowstore::appender add(out.rows(), left.rows(), right.rows());
  for (idx a = 0; a < left.rowcount(); ++a)
    for (idx b = 0; b < right.rowcount(); ++b) add.join(a, lcols, b, rcols);
  return out;
}

// Hash of a row's values at `cols`.
uint64_t keyhash(row r, const std::vector<idx>& cols) {
  uint64_t h = 0xcbf29ce484222325ULL;
  for (idx c : cols) h = mix(h, valueat(r, c));
  return h;
}

// Whether a's values at acols equal b's at bcols, pair by pair.
bool agree(row a, const std::vector<idx>& acols, row b, const std::vector<idx>& bcols) {
  for (idx k = 0; k < acols.size(); ++k) {
    const cell x = cellat(a, acols[k]), y = cellat(b, bcols[k]);
    if (!x.sameas(y) && x.view() != y.view()) return false;
  }
  return true;
}

// One relation's rows by the hash of their key columns: the rows of each
// bucket together, ascending, each beside the high half of its hash so that
// most rows of other keys are passed over without reading their values.
// Takes a U per bucket and a U and 4 bytes per row (one bucket per row at
// most, rounded up to a power of two).
template <class U>
class keyindex {
 public:
  keyindex(const table& t, const std::vector<idx>& cols, unsigned threads) {
    const idx n = t.rowcount();
    idx buckets = 16;
    while (buckets < n) buckets <<= 1;
    mask_ = buckets - 1;
    bigvector<uint64_t> hashes(n);
    const idx chunks = chunksfor(threads, n, 1 << 15);
    parallelfor(threads, chunks, [&](idx c) {
      for (idx i = n * c / chunks, end = n * (c + 1) / chunks; i < end; ++i)
        hashes[i] = keyhash(t.rowat(i), cols);
    });
    // Counting sort of the rows by bucket: start_[b + 1] counts bucket b,
    // then each bucket's start; placing advances start_[b] to b's end, and
    // the final shift restores the starts.
    start_.assign(buckets + 1, 0);
    for (idx i = 0; i < n; ++i) ++start_[(hashes[i] & mask_) + 1];
    for (idx b = 0; b < buckets; ++b) start_[b + 1] += start_[b];
    rows_.resize(n);
    tags_.resize(n);
    for (idx i = 0; i < n; ++i) {
      const idx at = start_[hashes[i] & mask_]++;
      rows_[at] = static_cast<U>(i);
      tags_[at] = tagof(hashes[i]);
    }
    for (idx b = buckets; b > 0; --b) start_[b] = start_[b - 1];
    start_[0] = 0;
  }

  // Fetches what a lookup of h reads first.
  void prefetch(uint64_t h) const { __builtin_prefetch(&start_[h & mask_]); }
  void prefetchrows(uint64_t h) const {
    const idx k = start_[h & mask_];
    __builtin_prefetch(tags_.data() + k);  // k may be the end (an empty bucket)
    __builtin_prefetch(rows_.data() + k);
  }
  // Calls f(row) for every row whose key hashed to h, ascending (and for a
  // few whose key did not: the caller compares values).
  template <class F>
  void each(uint64_t h, const F& f) const {
    const uint32_t tag = tagof(h);
    for (idx k = start_[h & mask_], end = start_[(h & mask_) + 1]; k < end; ++k)
      if (tags_[k] == tag) f(static_cast<idx>(rows_[k]));
  }

 private:
  static uint32_t tagof(uint64_t h) { return static_cast<uint32_t>(h >> 32); }

  idx mask_ = 0;
  bigvector<U> start_;
  bigvector<U> rows_;
  bigvector<uint32_t> tags_;
};

// Calls emit(i, j) for each row i of `probe` in [from, to), in order, and
// each row j of the indexed relation that agrees with it on the key columns.
// Probe rows are hashed kahead rows before use and their bucket fetched;
// half way there the bucket's rows are fetched.
template <class U, class F>
void probe(const table& probe, const std::vector<idx>& probecols, const table& built,
           const std::vector<idx>& builtcols, const keyindex<U>& index, idx from, idx to,
           const F& emit) {
  constexpr idx kahead = 16, khalf = kahead / 2;
  uint64_t ahead[kahead];
  auto stage1 = [&](idx i) {
    if (i >= to) return;
    ahead[i % kahead] = keyhash(probe.rowat(i), probecols);
    index.prefetch(ahead[i % kahead]);
  };
  auto stage2 = [&](idx i) {
    if (i < to) index.prefetchrows(ahead[i % kahead]);
  };
  for (idx i = from; i < from + kahead; ++i) stage1(i);
  for (idx i = from; i < from + khalf; ++i) stage2(i);
  for (idx i = from; i < to; ++i) {
    const row r = probe.rowat(i);
    const uint64_t h = ahead[i % kahead];
    stage1(i + kahead);
    stage2(i + khalf);
    index.each(h, [&](idx j) {
      if (agree(r, probecols, built.rowat(j), builtcols)) emit(i, j);
    });
  }
}

struct joinplan {
  std::vector<idx> leftkeys, rightkeys;  // the matched pairs' columns
  std::vector<idx> leftcols, rightkept;  // the result's columns from each side
};

// Which relation is indexed (the smaller one; the right on a tie) and which
// is probed, with their key columns.
struct joinsides {
  joinsides(const table& left, const table& right, const joinplan& plan)
      : buildright(right.rowcount() <= left.rowcount()),
        probed(buildright ? left : right),
        built(buildright ? right : left),
        probecols(buildright ? plan.leftkeys : plan.rightkeys),
        builtcols(buildright ? plan.rightkeys : plan.leftkeys) {}
  const bool buildright;
  const table& probed;
  const table& built;
  const std::vector<idx>& probecols;
  const std::vector<idx>& builtcols;
};

// The rows of `left` that agree with some row of `right` on the keys, each
// once. When every left row does, the result shares left's cells.
template <class U>
void semijoin(const table& left, const table& right, const joinplan& plan, rowstore& out,
              unsigned threads) {
  const idx nleft = left.rowcount();
  bigvector<unsigned char> matched(nleft);
  auto mark = [&](idx i) {
    std::atomic_ref<unsigned char>(matched[i]).store(1, std::memory_order_relaxed);
  };
  const joinsides s(left, right, plan);
  const keyindex<U> index(s.built, s.builtcols, threads);
  const idx n = s.probed.rowcount();
  const idx chunks = chunksfor(threads, n, 1 << 14);
  parallelfor(threads, chunks, [&](idx c) {
    probe(s.probed, s.probecols, s.built, s.builtcols, index, n * c / chunks, n * (c + 1) / chunks,
          [&](idx i, idx j) { mark(s.buildright ? i : j); });
  });
  idx kept = 0;
  for (idx i = 0; i < nleft; ++i) kept += matched[i];
  if (kept == nleft) {
    out = rowstore::projection(left.rows(), plan.leftcols, threads);
    return;
  }
  out.reserve(0, kept * plan.leftcols.size());
  rowstore::appender add(out, left.rows());
  for (idx i = 0; i < nleft; ++i)
    if (matched[i]) add.project(i, plan.leftcols);
}

// Every pair of agreeing rows, the smaller relation indexed and the larger
// probed in chunks, each chunk's rows appended in chunk order.
template <class U>
void hashjoin(const table& left, const table& right, const joinplan& plan, rowstore& out,
              unsigned threads) {
  const joinsides s(left, right, plan);
  const keyindex<U> index(s.built, s.builtcols, threads);
  const idx width = plan.leftcols.size() + plan.rightkept.size();
  auto run = [&](idx from, idx to, rowstore& dst) {
    dst.reserve(0, (to - from) * width);  // about one match a row
    rowstore::appender add(dst, left.rows(), right.rows());
    probe(s.probed, s.probecols, s.built, s.builtcols, index, from, to, [&](idx i, idx j) {
      if (s.buildright)
        add.join(i, plan.leftcols, j, plan.rightkept);
      else
        add.join(j, plan.leftcols, i, plan.rightkept);
    });
  };
  const idx n = s.probed.rowcount();
  const idx chunks = chunksfor(threads, n, 1 << 14);
  if (chunks == 1) {
    run(0, n, out);
    return;
  }
  std::vector<rowstore> parts(chunks);
  parallelfor(threads, chunks, [&](idx c) { run(n * c / chunks, n * (c + 1) / chunks, parts[c]); });
  out.addparts(parts);
}

}  // namespace

table joininmemory(const table& left, const table& right, const joinshape& shape,
                   const columns& result, unsigned threads) {
  if (shape.product()) return product(left, right, result);

  joinplan plan;
  for (const matchpair& p : shape.pairs) {
    plan.leftkeys.push_back(p.left);
    plan.rightkeys.push_back(p.right);
  }
  plan.leftcols = allcolumns(left.width());
  plan.rightkept = shape.rightkept;
  table out("result", result);

  const bool small = std::max(left.rowcount(), right.rowcount()) < (idx{1} << 32);
  if (plan.rightkept.empty()) {
    if (small)
      semijoin<uint32_t>(left, right, plan, out.rows(), threads);
    else
      semijoin<uint64_t>(left, right, plan, out.rows(), threads);
  } else {
    if (small)
      hashjoin<uint32_t>(left, right, plan, out.rows(), threads);
    else
      hashjoin<uint64_t>(left, right, plan, out.rows(), threads);
  }
  return out;
}

}  // namespace relrules
