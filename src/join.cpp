#include "join.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

#include "parallel.h"

namespace relrules {
namespace {

struct matchpair {
  idx left;   // left column position
  idx right;  // right column position (not offset by the left width)
};

std::vector<matchpair> matchedpairs(const table& left, const table& right) {
  std::vector<matchpair> pairs;
  const idx l = left.getname().size();
  const idx r = right.getname().size();
  for (idx i = 0; i < l; ++i)
    for (idx j = 0; j < r; ++j)
      if (left.kindat(i) == right.kindat(j) && left.nameat(i) == right.nameat(j))
        pairs.push_back({i, j});
  return pairs;
}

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

// Open-addressed index from key hash to the first right row of a chain;
// chains link right rows with equal hash in ascending row order. A slot holds
// the hash next to the chain's head, so a probe reads one slot.
class rightindex {
 public:
  rightindex(const table& right, const std::vector<matchpair>& pairs) : pairs_(pairs) {
    const idx n = right.getrn();
    idx cap = 16;
    while (cap < 2 * n) cap <<= 1;
    mask_ = cap - 1;
    slots_.assign(cap, slot{0, kempty});
    next_.resize(n);
    // Last row first: pushing each row onto the front of its chain leaves
    // every chain in ascending row order.
    // Hashes are computed kahead rows before use and their slots fetched.
    constexpr idx kahead = 16;
    uint64_t ring[kahead];
    auto hashof = [&](idx t) {  // t counts rows from the last one
      ring[t % kahead] = key(right.getline(n - 1 - t), false);
      prefetch(ring[t % kahead]);
    };
    for (idx t = 0; t < kahead && t < n; ++t) hashof(t);
    for (idx t = 0; t < n; ++t) {
      const idx i = n - 1 - t;
      const uint64_t h = ring[t % kahead];
      if (t + kahead < n) hashof(t + kahead);
      slot& s = slots_[findslot(h)];
      s.hash = h;
      next_[i] = s.first;
      s.first = i;
    }
  }

  // Hash of the matched columns of a left (or right) row.
  uint64_t key(row r, bool left) const {
    uint64_t h = 0xcbf29ce484222325ULL;
    for (const auto& p : pairs_) h = mix(h, valueat(r, left ? p.left : p.right));
    return h;
  }
  void prefetch(uint64_t h) const { __builtin_prefetch(&slots_[home(h)]); }
  // First right row whose key hash equals h, or kempty.
  idx first(uint64_t h) const { return slots_[findslot(h)].first; }
  idx next(idx i) const { return next_[i]; }

  static constexpr idx kempty = static_cast<idx>(-1);

 private:
  struct slot {
    uint64_t hash;
    idx first;  // kempty: the slot is free
  };
  idx home(uint64_t h) const { return static_cast<idx>(h ^ (h >> 29)) & mask_; }
  // Slot holding hash h, or the free slot where it would go.
  idx findslot(uint64_t h) const {
    idx s = home(h);
    while (slots_[s].first != kempty && slots_[s].hash != h) s = (s + 1) & mask_;
    return s;
  }

  const std::vector<matchpair>& pairs_;
  idx mask_ = 0;
  bigvector<slot> slots_;
  bigvector<idx> next_;
};

bool agree(row l, row r, const std::vector<matchpair>& pairs) {
  for (const auto& p : pairs) {
    const cell a = cellat(l, p.left), b = cellat(r, p.right);
    if (!a.sameas(b) && a.view() != b.view()) return false;
  }
  return true;
}

// The columns 0 .. n-1.
std::vector<idx> allcolumns(idx n) {
  std::vector<idx> cols(n);
  for (idx i = 0; i < n; ++i) cols[i] = i;
  return cols;
}

table product(const table& left, const table& right) {
  const std::vector<idx> lcols = allcolumns(left.getname().size());
  const std::vector<idx> rcols = allcolumns(right.getname().size());
  std::vector<std::string> names;
  std::vector<int32_t> kinds;
  for (idx i : lcols) {
    names.emplace_back(left.nameat(i));
    kinds.push_back(left.kindat(i));
  }
  for (idx j : rcols) {
    names.emplace_back(right.nameat(j));
    kinds.push_back(right.kindat(j));
  }
  table out("result", std::move(names), std::move(kinds));
  const idx rows = left.getrn() * right.getrn();
  out.rows().reserve(rows, rows * (lcols.size() + rcols.size()));
  rowstore::appender add(out.rows(), left.rows(), right.rows());
  for (idx a = 0; a < left.getrn(); ++a)
    for (idx b = 0; b < right.getrn(); ++b) add.join(a, lcols, b, rcols);
  return out;
}

// Appends to `out`, for each left row in [from, to) in order, the row joined
// with each right row that agrees on every matched pair, in right-row order.
void probe(const table& left, const table& right, const rightindex& index,
           const std::vector<matchpair>& pairs, const std::vector<idx>& leftcols,
           const std::vector<idx>& rightkept, idx from, idx to, rowstore& out) {
  // Left rows are hashed kahead rows before use and their slot fetched; half
  // way there the slot is read and the first matching right row fetched.
  constexpr idx kahead = 16, khalf = kahead / 2;
  uint64_t ahead[kahead];
  auto stage1 = [&](idx a) {
    if (a >= to) return;
    ahead[a % kahead] = index.key(left.getline(a), true);
    index.prefetch(ahead[a % kahead]);
  };
  auto stage2 = [&](idx a) {
    if (a >= to) return;
    const idx b = index.first(ahead[a % kahead]);
    if (b == rightindex::kempty) return;
    const row rr = right.getline(b);
    if (!rr.empty()) __builtin_prefetch(rr[0].view().data());
  };
  for (idx a = from; a < from + kahead; ++a) stage1(a);
  for (idx a = from; a < from + khalf; ++a) stage2(a);
  rowstore::appender add(out, left.rows(), right.rows());
  for (idx a = from; a < to; ++a) {
    const row lr = left.getline(a);
    const uint64_t h = ahead[a % kahead];
    stage1(a + kahead);
    stage2(a + khalf);
    for (idx b = index.first(h); b != rightindex::kempty; b = index.next(b)) {
      if (!agree(lr, right.getline(b), pairs)) continue;
      add.join(a, leftcols, b, rightkept);
    }
  }
}

}  // namespace

table join(const table& left, const table& right) {
  const std::vector<matchpair> pairs = matchedpairs(left, right);
  if (pairs.empty()) return product(left, right);

  const idx l = left.getname().size();
  const idx r = right.getname().size();
  std::vector<bool> keepright(r, true);
  for (const auto& p : pairs) keepright[p.right] = false;

  std::vector<std::string> names;
  std::vector<int32_t> kinds;
  const std::vector<idx> leftcols = allcolumns(l);
  for (idx i : leftcols) {
    names.emplace_back(left.nameat(i));
    kinds.push_back(left.kindat(i));
  }
  std::vector<idx> rightkept;
  for (idx j = 0; j < r; ++j) {
    if (!keepright[j]) continue;
    rightkept.push_back(j);
    names.emplace_back(right.nameat(j));
    kinds.push_back(right.kindat(j));
  }
  table out("result", std::move(names), std::move(kinds));

  const rightindex index(right, pairs);
  const idx nleft = left.getrn();
  const idx chunks = chunksfor(nleft, 1 << 14);
  if (chunks == 1) {
    out.rows().reserve(0, nleft * (l + rightkept.size()));  // about one match per row
    probe(left, right, index, pairs, leftcols, rightkept, 0, nleft, out.rows());
    return out;
  }
  // Left rows in chunks, each probed on its own into its own rows, which are
  // then appended in chunk order: the same rows in the same order.
  std::vector<rowstore> parts(chunks);
  parallelfor(chunks, [&](idx c) {
    probe(left, right, index, pairs, leftcols, rightkept, nleft * c / chunks,
          nleft * (c + 1) / chunks, parts[c]);
  });
  out.rows().addparts(parts);
  return out;
}

}  // namespace relrules
