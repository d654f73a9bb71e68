#include "join.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <optional>
#include <type_traits>
#include <utility>

#include "keyindex.h"
#include "parallel.h"

namespace relrules {
namespace {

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

// Calls emit(i, j) for each row i of `probed` in [from, to), in order, and
// each row j of `built` (indexed by `index`) that agrees with it on the key
// columns; with `firstonly`, for the first such j only. Each row goes
// through stages a few rows before it is used, so that the memory each
// stage reads is fetched while other rows are worked on: its key's bytes,
// then its hash and bucket, the bucket's rows, the first candidate's cells
// and that candidate's key bytes.
template <bool firstonly, class U, class F>
void probe(const rowstore& probed, const std::vector<idx>& probecols, const rowstore& built,
           const std::vector<idx>& builtcols, const keyindex<U>& index, idx from, idx to,
           const F& emit) {
  constexpr idx kring = 32, kbytes = 24, khash = 18, krows = 12, kcand = 8, kcandbytes = 4;
  uint64_t hashes[kring];
  idx cands[kring];
  auto bytes = [&](idx i) {
    if (i < to) prefetchkey(probed.at(i), probecols);
  };
  auto hash = [&](idx i) {
    if (i >= to) return;
    hashes[i % kring] = keyhash(probed.at(i), probecols);
    index.prefetch(hashes[i % kring]);
  };
  auto rows = [&](idx i) {
    if (i < to) index.prefetchrows(hashes[i % kring]);
  };
  auto cand = [&](idx i) {
    if (i >= to) return;
    const idx j = index.first(hashes[i % kring]);
    cands[i % kring] = j;
    if (j == index.none) return;
    const row r = built.at(j);
    if (!builtcols.empty() && builtcols[0] < r.size()) fetch(r.data() + builtcols[0]);
  };
  auto candbytes = [&](idx i) {
    if (i < to && cands[i % kring] != index.none)
      prefetchkey(built.at(cands[i % kring]), builtcols);
  };
  for (idx i = from; i < from + kbytes; ++i) bytes(i);
  for (idx i = from; i < from + khash; ++i) hash(i);
  for (idx i = from; i < from + krows; ++i) rows(i);
  for (idx i = from; i < from + kcand; ++i) cand(i);
  for (idx i = from; i < from + kcandbytes; ++i) candbytes(i);
  for (idx i = from; i < to; ++i) {
    bytes(i + kbytes);
    hash(i + khash);
    rows(i + krows);
    cand(i + kcand);
    candbytes(i + kcandbytes);
    if (cands[i % kring] == index.none) continue;  // no row's hash could be this one's
    const row r = probed.at(i);
    bool found = false;
    index.each(hashes[i % kring], [&](idx j) {
      if (firstonly && found) return;
      if (agree(r, probecols, built.at(j), builtcols)) {
        emit(i, j);
        found = true;
      }
    });
  }
}

struct joinplan {
  std::vector<idx> leftkeys, rightkeys;  // the matched pairs' columns
  std::vector<idx> leftcols, rightkept;  // the result's columns from each side
};

// Whether pairs of agreeing rows taken in the order of the left's rows, each
// left row's partners in the order of the right's, come out sorted and
// distinct: both sides are, every row of each side has one width, and the
// result holds all of a left row's values and then all of the right's that
// are not keys, in place. Two partners of one left row agree on the keys, so
// the first value where they differ is one the result keeps.
bool keepsorder(const table& left, const table& right, const joinplan& plan) {
  const rowstore& l = left.rows();
  const rowstore& r = right.rows();
  if (!l.normal() || !r.normal()) return false;
  const idx lw = l.widest(), rw = r.widest();
  if (!l.uniform(lw) || !r.uniform(rw) || plan.leftcols != allcolumns(lw)) return false;
  std::vector<char> key(rw, 0);
  for (idx k : plan.rightkeys)
    if (k < rw) key[k] = 1;
  std::vector<idx> rest;
  for (idx j = 0; j < rw; ++j)
    if (!key[j]) rest.push_back(j);
  return plan.rightkept == rest;
}

// Which rows are indexed and which are probed, with their key columns: the
// smaller relation's indexed (the right on a tie), or a held relation's
// index that an earlier join kept, whose rows are the right's.
template <class U>
struct joinsides {
  joinsides(const table& left, const table& right, const joinplan& plan, unsigned threads,
            bool preferright = false)
      : buildright(preferright || right.rowcount() <= left.rowcount()),
        probed(buildright ? left.rows() : right.rows()),
        built(buildright ? right.rows() : left.rows()),
        probecols(buildright ? plan.leftkeys : plan.rightkeys),
        builtcols(buildright ? plan.rightkeys : plan.leftkeys),
        made(std::in_place, built, builtcols, threads),
        index(*made) {}
  joinsides(const table& left, const table& held, const keptindex& k, const joinplan& plan)
      : buildright(true),
        probed(left.rows()),
        built(held.rows()),
        probecols(plan.leftkeys),
        builtcols(k.cols),
        index(k.index) {}
  const bool buildright;
  const rowstore& probed;
  const rowstore& built;
  const std::vector<idx>& probecols;
  const std::vector<idx>& builtcols;
  std::optional<keyindex<U>> made;
  const keyindex<U>& index;
};

// The index of the held relation whose rows are the right's, kept from an
// earlier join or made to be kept from its second join on; null when there
// is none to use (then the join indexes a side of its own).
keptindex* keptfor(const table& left, const table& right, const joinplan& plan,
                   const heldside& held, unsigned threads) {
  if (!held.cache || !held.relation || right.rowcount() != held.relation->rowcount())
    return nullptr;
  if (right.rowcount() > 2 * left.rowcount() || held.relation->spilled()) return nullptr;
  std::vector<idx> cols;
  for (idx k : plan.rightkeys) cols.push_back(held.positions[k]);
  keptindex* k = held.cache->find(held.position, cols);
  const bool worth = held.cache->worthkeeping(held.position);
  if (k || !worth) return k;
  return held.cache->make(held.position, held.relation->rows(), cols, threads);
}

// Whether the kept index's last semi-join probed the very rows of `probed`
// on the same columns.
bool probedbefore(const keptindex& k, const rowstore& probed, const std::vector<idx>& cols) {
  const std::shared_ptr<const void> cells = probed.cellsheld();
  return cells && cells == k.last.cells && probed.size() == k.last.rows &&
         probed.uniform(k.last.width) && cols == k.last.cols;
}

// Marks in `matched` the rows of `left` that agree with some row of the
// other side on the keys.
template <class U>
void markmatched(const joinsides<U>& s, bigvector<unsigned char>& matched, unsigned threads) {
  auto mark = [&](idx i) {
    std::atomic_ref<unsigned char>(matched[i]).store(1, std::memory_order_relaxed);
  };
  const idx n = s.probed.size();
  const idx chunks = chunksfor(threads, n, 1 << 14);
  parallelfor(threads, chunks, [&](idx c) {
    const idx from = n * c / chunks, to = n * (c + 1) / chunks;
    if (s.buildright)
      probe<true>(s.probed, s.probecols, s.built, s.builtcols, s.index, from, to,
                  [&](idx i, idx) { mark(i); });
    else
      probe<false>(s.probed, s.probecols, s.built, s.builtcols, s.index, from, to,
                   [&](idx, idx j) { mark(j); });
  });
}

// The rows of `left` whose flag is set, each once. When every left row's
// is, the result shares left's cells.
void keepmatched(const table& left, const joinplan& plan, const bigvector<unsigned char>& matched,
                 rowstore& out, unsigned threads) {
  const idx nleft = left.rowcount();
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
  // Whole rows of sorted, distinct rows, in their order, are so too.
  const rowstore& l = left.rows();
  if (l.normal() && l.uniform(l.widest()) && plan.leftcols == allcolumns(l.widest()))
    out.keepnormal();
}

// The rows of `left` that agree with some row of `right` on the keys, each
// once. A kept index's last semi-join of the same left rows is not done
// again: what it found is taken.
template <class U>
void semijoin(const table& left, const table& right, const joinplan& plan, rowstore& out,
              unsigned threads, keptindex* kept, const heldside& held) {
  if (kept && probedbefore(*kept, left.rows(), plan.leftkeys)) {
    keepmatched(left, plan, kept->last.matched, out, threads);
    return;
  }
  bigvector<unsigned char> matched(left.rowcount());
  if constexpr (std::is_same_v<U, uint32_t>) {
    if (kept) markmatched(joinsides<U>(left, *held.relation, *kept, plan), matched, threads);
  }
  if (!kept) markmatched(joinsides<U>(left, right, plan, threads), matched, threads);
  keepmatched(left, plan, matched, out, threads);
  std::shared_ptr<const void> cells = left.rows().cellsheld();
  if (kept && cells)
    held.cache->remember(*kept, {std::move(cells), left.rowcount(), left.rows().widest(),
                                 plan.leftkeys, std::move(matched)});
}

// Appends the parts to `out` on the calling thread, room made for them first
// (doubling, so that many calls copy the cells a few times at most), and
// releases them: a wave's parts are small beside the result.
void appendparts(rowstore& out, std::vector<rowstore>& parts) {
  idx cells = out.cellcount();
  for (const rowstore& p : parts) cells += p.cellcount();
  if (cells > out.cellcapacity()) out.reserve(0, std::max(cells, 2 * out.cellcapacity()));
  out.addrows(parts, 1);
  parts.clear();
}

// Every pair of agreeing rows, one side indexed and the other probed in
// pieces, each piece's rows appended in order. The pieces go in waves of a
// few per thread, each wave appended to the result by one task while the
// next is probed (the copy and the result's fresh pages are then not left
// to one thread while the others wait), so that what the pieces hold
// besides the result stays small. An index made for this join is dropped
// once the probing is done, before the last wave takes its pages.
template <class U>
void hashjoin(joinsides<U>& s, const joinplan& plan, const table& left, const table& right,
              rowstore& out, unsigned threads) {
  const idx width = plan.leftcols.size() + plan.rightkept.size();
  auto run = [&](idx from, idx to, rowstore& dst) {
    dst.reserve(0, (to - from) * width);  // about one match a row
    rowstore::appender add(dst, left.rows(), right.rows());
    probe<false>(s.probed, s.probecols, s.built, s.builtcols, s.index, from, to, [&](idx i, idx j) {
      if (s.buildright)
        add.join(i, plan.leftcols, j, plan.rightkept);
      else
        add.join(j, plan.leftcols, i, plan.rightkept);
    });
  };
  const idx n = s.probed.size();
  const idx chunks = chunksfor(threads, n, 1 << 14);
  if (chunks == 1) {
    run(0, n, out);
    return;
  }
  out.reserve(0, n * width);
  const idx pieces = std::max<idx>(chunks, n >> 12), wave = idx{4} * std::min(threads, kmaxthreads);
  std::vector<rowstore> last;  // the wave before, appended while this one is probed
  for (idx first = 0; first < pieces; first += wave) {
    std::vector<rowstore> parts(std::min(wave, pieces - first));
    parallelfor(threads, parts.size() + 1, [&](idx c) {
      if (c == 0) {
        appendparts(out, last);
        return;
      }
      const idx k = first + c - 1;
      run(n * k / pieces, n * (k + 1) / pieces, parts[c - 1]);
    });
    last = std::move(parts);
  }
  s.made.reset();  // s.index refers to it and is not used past the probing
  appendparts(out, last);
}

// hashjoin, its result marked sorted and distinct when the left is probed
// and `inorder` (keepsorder) says that its order makes it so (printing it
// then needs no sort).
template <class U>
void orderedjoin(joinsides<U>&& s, const joinplan& plan, const table& left, const table& right,
                 bool inorder, rowstore& out, unsigned threads) {
  hashjoin(s, plan, left, right, out, threads);
  if (s.buildright && inorder) out.keepnormal();
}
}  // namespace

table joininmemory(const table& left, const table& right, const joinshape& shape,
                   const columns& result, unsigned threads, const heldside& held) {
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
  keptindex* kept = small ? keptfor(left, right, plan, held, threads) : nullptr;
  if (plan.rightkept.empty()) {
    if (small)
      semijoin<uint32_t>(left, right, plan, out.rows(), threads, kept, held);
    else
      semijoin<uint64_t>(left, right, plan, out.rows(), threads, nullptr, held);
    return out;
  }
  // When probing the left in its order gives a sorted, distinct result, the
  // right is indexed even with up to twice the left's rows: that costs less
  // than sorting the result to print it.
  const bool inorder = keepsorder(left, right, plan);
  const bool indexright = inorder && right.rowcount() <= 2 * left.rowcount();
  if (kept) {
    orderedjoin(joinsides<uint32_t>(left, *held.relation, *kept, plan), plan, left, right, inorder,
                out.rows(), threads);
  } else if (small) {
    orderedjoin(joinsides<uint32_t>(left, right, plan, threads, indexright), plan, left, right,
                inorder, out.rows(), threads);
  } else {
    orderedjoin(joinsides<uint64_t>(left, right, plan, threads, indexright), plan, left, right,
                inorder, out.rows(), threads);
  }
  return out;
}

}  // namespace relrules
