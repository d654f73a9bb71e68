#include "relops.h"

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
  // The passing rows of [from, to), in order, appended to `out`.
  // Each range reserves room for all its rows: pages never written cost no memory.
  // Sorted rows' values lie anywhere in the file: those of rows further on
  // are fetched ahead, so that their misses overlap.
  auto selectrange = [&](idx from, idx to, rowstore& out) {
    constexpr idx kahead = 16;
    out.reserve(0, (to - from) * positions.size());
    rowstore::appender add(out, in);
    for (idx i = from; i < to; ++i) {
      if (i + kahead < to) __builtin_prefetch(valueat(in.at(i + kahead), col).data());
      if (passes(valueat(in.at(i), col), op, constant)) add.project(i, positions);
    }
  };
  const idx chunks = chunksfor(threads, n, 1 << 15);
  if (chunks == 1) {
    selectrange(0, n, r.rows());
  } else {
    std::vector<rowstore> parts(chunks);
    parallelfor(threads, chunks,
                [&](idx c) { selectrange(n * c / chunks, n * (c + 1) / chunks, parts[c]); });
    r.rows().addparts(parts);
  }
  // Whole rows kept in their order from sorted, distinct rows are sorted and
  // distinct: printing need not sort them again.
  if (in.normal() && in.uniform(positions.size()) && positions == allcolumns(positions.size()))
    r.rows().keepnormal();
  return r;
}

}  // namespace relrules
