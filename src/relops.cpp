#include "relops.h"

#include <algorithm>
#include <cstdint>

#include "parallel.h"

namespace relrules {
namespace {

// The empty result: the listed columns, with their names and kinds.
table frame(const table& source, const std::vector<idx>& positions) {
  return table("proba", source.picked(positions));
}

}  // namespace

table project(const table& source, const std::vector<idx>& positions, unsigned threads) {
  table r = frame(source, positions);
  r.rows() = rowstore::projection(source.rows(), positions, threads);
  return r;
}

table selectproject(const table& source, char op, std::string_view constant, idx col,
                    const std::vector<idx>& positions, unsigned threads) {
  table r = frame(source, positions);
  const rowstore& in = source.rows();
  const idx n = in.size();
  // Sorted rows' values lie anywhere in the file: those of rows further on
  // are fetched ahead, so that their misses overlap.
  constexpr idx kahead = 16;
  auto fetchahead = [&](idx i, idx end) {
    if (i + kahead < end) __builtin_prefetch(valueat(in.at(i + kahead), col).data());
  };
  const idx words = (n + 63) / 64;
  const idx chunks = chunksfor(threads, words, (1 << 15) / 64);
  if (chunks == 1) {
    // One pass: the passing rows appended as they are found. The store
    // reserves room for every row; pages never written cost no memory.
    rowstore& out = r.rows();
    out.reserve(0, n * positions.size());
    rowstore::appender add(out, in);
    for (idx i = 0; i < n; ++i) {
      fetchahead(i, n);
      if (passes(valueat(in.at(i), col), op, constant)) add.project(i, positions);
    }
  } else {
    // The threads mark the passing rows, a bit each, then copy them into a
    // result of exactly their size: no part of the result is made twice.
    std::vector<uint64_t> keep(words, 0);
    parallelfor(threads, chunks, [&](idx c) {
      const idx end = std::min(n, words * (c + 1) / chunks * 64);
      for (idx x = words * c / chunks; x < words * (c + 1) / chunks; ++x) {
        uint64_t bits = 0;
        for (idx i = x * 64; i < std::min(end, x * 64 + 64); ++i) {
          fetchahead(i, end);
          bits |= static_cast<uint64_t>(passes(valueat(in.at(i), col), op, constant)) << (i % 64);
        }
        keep[x] = bits;
      }
    });
    r.rows() = rowstore::projection(in, positions, keep, threads);
  }
  // Whole rows kept in their order from sorted, distinct rows are sorted and
  // distinct: printing need not sort them again.
  if (in.normal() && in.uniform(positions.size()) && positions == allcolumns(positions.size()))
    r.rows().keepnormal();
  return r;
}

}  // namespace relrules
