#include "join.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

namespace relrules {
namespace {

struct matchpair {
  long left;   // left column position
  long right;  // right column position (not offset by the left width)
};

std::vector<matchpair> matchedpairs(const table& left, const table& right) {
  std::vector<matchpair> pairs;
  const long l = static_cast<long>(left.getname().size());
  const long r = static_cast<long>(right.getname().size());
  for (long i = 0; i < l; ++i)
    for (long j = 0; j < r; ++j)
      if (left.kindat(i) == right.kindat(j) && left.nameat(i) == right.nameat(j))
        pairs.push_back({i, j});
  return pairs;
}

// Folds a value into the hash eight bytes at a time; the last word carries
// the length, so ("ab","c") and ("a","bc") differ.
uint64_t mix(uint64_t h, value v) {
  constexpr uint64_t kmul = 0x9e3779b97f4a7c15ULL;
  const char* p = v.data();
  size_t n = v.size();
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
    const size_t n = static_cast<size_t>(right.getrn());
    size_t cap = 16;
    while (cap < 2 * n) cap <<= 1;
    mask_ = cap - 1;
    slots_.assign(cap, slot{0, kempty});
    next_.resize(n);
    // Last row first: pushing each row onto the front of its chain leaves
    // every chain in ascending row order.
    // Hashes are computed kahead rows before use and their slots fetched.
    constexpr size_t kahead = 16;
    uint64_t ring[kahead];
    auto hashof = [&](size_t t) {  // t counts rows from the last one
      ring[t % kahead] = key(right.getline(static_cast<long>(n - 1 - t)), false);
      prefetch(ring[t % kahead]);
    };
    for (size_t t = 0; t < kahead && t < n; ++t) hashof(t);
    for (size_t t = 0; t < n; ++t) {
      const size_t i = n - 1 - t;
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
  size_t first(uint64_t h) const { return slots_[findslot(h)].first; }
  size_t next(size_t i) const { return next_[i]; }

  static constexpr size_t kempty = SIZE_MAX;

 private:
  struct slot {
    uint64_t hash;
    size_t first;  // kempty: the slot is free
  };
  size_t home(uint64_t h) const { return static_cast<size_t>(h ^ (h >> 29)) & mask_; }
  // Slot holding hash h, or the free slot where it would go.
  size_t findslot(uint64_t h) const {
    size_t s = home(h);
    while (slots_[s].first != kempty && slots_[s].hash != h) s = (s + 1) & mask_;
    return s;
  }

  const std::vector<matchpair>& pairs_;
  size_t mask_ = 0;
  bigvector<slot> slots_;
  bigvector<size_t> next_;
};

bool agree(row l, row r, const std::vector<matchpair>& pairs) {
  for (const auto& p : pairs)
    if (valueat(l, p.left) != valueat(r, p.right)) return false;
  return true;
}

table product(const table& left, const table& right) {
  const long l = static_cast<long>(left.getname().size());
  const long r = static_cast<long>(right.getname().size());
  std::vector<std::string> names;
  std::vector<int32_t> kinds;
  for (long i = 0; i < l; ++i) {
    names.emplace_back(left.nameat(i));
    kinds.push_back(left.kindat(i));
  }
  for (long j = 0; j < r; ++j) {
    names.emplace_back(right.nameat(j));
    kinds.push_back(right.kindat(j));
  }
  table out("result", std::move(names), std::move(kinds));
  out.sharestorage(left);
  out.sharestorage(right);
  const size_t rows = static_cast<size_t>(left.getrn()) * static_cast<size_t>(right.getrn());
  out.reserve(rows, rows * static_cast<size_t>(l + r));
  for (long a = 0; a < left.getrn(); ++a) {
    row lr = left.getline(a);
    for (long b = 0; b < right.getrn(); ++b) {
      row rr = right.getline(b);
      for (long i = 0; i < l; ++i) out.pushvalue(valueat(lr, i));
      for (long j = 0; j < r; ++j) out.pushvalue(valueat(rr, j));
      out.endrow();
    }
  }
  return out;
}

}  // namespace

table join(const table& left, const table& right) {
  const std::vector<matchpair> pairs = matchedpairs(left, right);
  if (pairs.empty()) return product(left, right);

  const long l = static_cast<long>(left.getname().size());
  const long r = static_cast<long>(right.getname().size());
  std::vector<bool> keepright(static_cast<size_t>(r), true);
  for (const auto& p : pairs) keepright[static_cast<size_t>(p.right)] = false;

  std::vector<std::string> names;
  std::vector<int32_t> kinds;
  for (long i = 0; i < l; ++i) {
    names.emplace_back(left.nameat(i));
    kinds.push_back(left.kindat(i));
  }
  std::vector<long> rightkept;
  for (long j = 0; j < r; ++j) {
    if (!keepright[static_cast<size_t>(j)]) continue;
    rightkept.push_back(j);
    names.emplace_back(right.nameat(j));
    kinds.push_back(right.kindat(j));
  }
  table out("result", std::move(names), std::move(kinds));
  out.sharestorage(left);
  out.sharestorage(right);

  rightindex index(right, pairs);
  const size_t width = static_cast<size_t>(l) + rightkept.size();
  out.reserve(0, static_cast<size_t>(left.getrn()) * width);  // about one match per row
  // Left rows are hashed kahead rows before use and their slot fetched; half
  // way there the slot is read and the first matching right row fetched.
  constexpr long kahead = 16, khalf = kahead / 2;
  uint64_t ahead[kahead];
  const long nleft = left.getrn();
  auto stage1 = [&](long a) {
    if (a >= nleft) return;
    ahead[a % kahead] = index.key(left.getline(a), true);
    index.prefetch(ahead[a % kahead]);
  };
  auto stage2 = [&](long a) {
    if (a >= nleft) return;
    const size_t b = index.first(ahead[a % kahead]);
    if (b == rightindex::kempty) return;
    const row rr = right.getline(static_cast<long>(b));
    if (!rr.empty()) __builtin_prefetch(rr[0].data());
  };
  for (long a = 0; a < kahead; ++a) stage1(a);
  for (long a = 0; a < khalf; ++a) stage2(a);
  for (long a = 0; a < nleft; ++a) {
    row lr = left.getline(a);
    const uint64_t h = ahead[a % kahead];
    stage1(a + kahead);
    stage2(a + khalf);
    for (size_t b = index.first(h); b != rightindex::kempty; b = index.next(b)) {
      row rr = right.getline(static_cast<long>(b));
      if (!agree(lr, rr, pairs)) continue;
      for (long i = 0; i < l; ++i) out.pushvalue(valueat(lr, i));
      for (long j : rightkept) out.pushvalue(valueat(rr, j));
      out.endrow();
    }
  }
  return out;
}

}  // namespace relrules
