#include "external.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>

#include "budget.h"
#include "join.h"
#include "relops.h"
#include "sort.h"
#include "textform.h"

namespace relrules {
namespace {

constexpr size_t kminblock = size_t{16} << 10;
constexpr size_t kmaxblock = size_t{1} << 20;

// The block size for reading `sources` runs at once within the budget.
size_t blockfor(const options& settings, idx sources) {
  return std::clamp<size_t>(blocklimit(settings) / std::max<idx>(sources, 1), kminblock, kmaxblock);
}

// The most of `runs` merged at once. Each source holds a block, or one
// whose rows are longer the longest row's encoding (the merge holds rows
// as their encodings, not as views of their values).
idx maxfanin(const options& settings, const std::vector<run>& runs) {
  uint64_t longest = 0;
  for (const run& r : runs) longest = std::max(longest, r.longest);
  const uint64_t persource = std::max<uint64_t>(kminblock, longest);
  return static_cast<idx>(std::clamp<uint64_t>(blocklimit(settings) / persource, 2, 256));
}

// A relation with t's name and columns, and no rows.
table frameof(const table& t) {
  return t.frame();
}

// About how many bytes the rows of `t` take once loaded into memory.
uint64_t loadedbytes(const table& t) {
  uint64_t n = residentbytes(t.rows());
  for (const run& r : t.runs()) n += r.bytes + 8 * r.values + 16 * r.rows;
  return n;
}

// The rows of `rows` with their values copied into one block of their own,
// so that they hold no storage but theirs.
rowstore compacted(const rowstore& rows) {
  size_t bytes = 0;
  for (idx i = 0; i < rows.size(); ++i)
    for (cell c : rows.at(i)) bytes += c.view().size();
  auto block = std::make_shared<std::string>();
  block->reserve(bytes);
  std::vector<value> values;
  std::vector<idx> ends;
  values.reserve(rows.cellcount());
  ends.reserve(rows.size());
  for (idx i = 0; i < rows.size(); ++i) {
    for (cell c : rows.at(i)) {
      const value v = c.view();
      values.emplace_back(block->data() + block->size(), v.size());
      block->append(v);  // within the reservation: no value moves
    }
    ends.push_back(values.size());
  }
  rowstore out;
  out.addrows(values, ends, std::shared_ptr<const void>(block), std::string_view(*block));
  return out;
}

// The number of leading values of a row that reading its `positions` needs.
idx reach(const std::vector<idx>& positions) {
  idx n = 0;
  for (idx p : positions) n = std::max(n, p + 1);
  return n;
}

// The values of a row that a join reads: those of its relation's columns
// (the keys among them); a row longer than that is read cut short.
idx joinreach(const table& t) {
  return t.width();
}

// The rows of a relation in batches: those held in memory first, as they
// are, then each run's, about a block at a time, each row cut to its first
// `keep` values (those the caller reads), so that the rest of a long row is
// never held.
class batchstream {
 public:
  batchstream(const table& t, size_t block, idx keep) : t_(t), block_(block), keep_(keep) {}

  // The next batch, as a relation with t's columns; false at the end.
  // fromrun(): whether it was read from a run (its rows then hold a block
  // that nothing else holds).
  bool next(table& batch) {
    batch = frameof(t_);
    if (!residentdone_) {
      residentdone_ = true;
      if (t_.rowcount() > 0) {
        batch.rows() = t_.rows();
        fromrun_ = false;
        return true;
      }
    }
    while (run_ < t_.runs().size()) {
      if (!reader_) reader_.emplace(t_.runs()[run_], block_, keep_);
      if (reader_->nextbatch(batch.rows())) {
        fromrun_ = true;
        return true;
      }
      reader_.reset();
      ++run_;
    }
    return false;
  }
  bool fromrun() const { return fromrun_; }

 private:
  const table& t_;
  size_t block_;
  idx keep_;
  bool residentdone_ = false;
  bool fromrun_ = false;
  idx run_ = 0;
  std::optional<runreader> reader_;
};

// Adds the rows of `part` to `out`, copying their values when they point
// into storage that is about to go, then keeps `out` within its share.
void addresult(table& out, const table& part, bool copy, const options& settings) {
  if (part.rowcount() == 0) return;
  if (copy && residentbytes(part.rows()) > residentlimit(settings)) {
    // Written out at once from where its values lie: no copy of a part
    // that alone passes the share (a long row, say).
    out.rows().addrows(part.rows());
    spillrows(out, settings);
    return;
  }
  if (copy)
    out.rows().addrows(compacted(part.rows()));
  else
    out.rows().addrows(part.rows());
  fitbudget(out, settings);
}

// Every row of `t` in memory, each cut to the values a join reads.
table loadall(const table& t, const options& settings) {
  table all = frameof(t);
  batchstream s(t, blockfor(settings, 1), joinreach(t));
  table b;
  while (s.next(b)) all.rows().addrows(b.rows());
  return all;
}

// No more runs in `t` than one merge takes. The runs of a relation are
// sorted (only a join's partitions are not, and they are never printed).
void mergeruns(table& t, const options& settings) {
  const idx fanin = maxfanin(settings, t.runs());
  if (t.runs().size() <= fanin) return;
  std::vector<run> sorted = t.runs();
  t.setruns({});  // from here on only `sorted` holds the files
  while (sorted.size() > fanin) {
    // Each pass writes a file of its own, so that a pass's file is closed
    // (its space returned) once the next pass has merged its runs.
    auto file = std::make_shared<tempfile>(settings);
    runwriter w(file, blockfor(settings, 1));  // one buffer for the pass's runs
    std::vector<run> merged;
    for (idx g = 0; g < sorted.size(); g += fanin) {
      const idx n = std::min(fanin, sorted.size() - g);
      if (n == 1) {
        merged.push_back(sorted[g]);
        continue;
      }
      std::vector<std::unique_ptr<rowsource>> sources;
      for (idx k = 0; k < n; ++k)
        sources.push_back(std::make_unique<runreader>(sorted[g + k], blockfor(settings, n)));
      mergedrows m(std::move(sources));
      std::string_view r;
      while (m.next(r)) w.addencoded(r);
      merged.push_back(w.finish(true));
    }
    sorted = std::move(merged);
  }
  t.setruns(std::move(sorted));
}

// The hash of a row's `keys` values; each `round` of partitioning hashes
// differently, so that a partition split again spreads.
uint64_t keyhash(row r, const std::vector<idx>& keys, idx round) {
  uint64_t h = 0x243f6a8885a308d3ULL + 0x9e3779b97f4a7c15ULL * round;
  for (idx k : keys) {
    h = (h ^ std::hash<value>{}(valueat(r, k))) * 0x9e3779b97f4a7c15ULL;
    h ^= h >> 29;
  }
  return h;
}

// The rows of `t` in `parts` relations by the hash of their `keys` values,
// written to one temporary file.
std::vector<table> partition(const table& t, const std::vector<idx>& keys, idx parts, idx round,
                             const options& settings) {
  auto file = std::make_shared<tempfile>(settings);
  const size_t buffer = std::clamp<size_t>(blocklimit(settings) / parts, 4096, size_t{256} << 10);
  std::vector<runwriter> writers;
  writers.reserve(parts);
  for (idx p = 0; p < parts; ++p) writers.emplace_back(file, buffer);
  batchstream s(t, blockfor(settings, 1), joinreach(t));
  table b;
  while (s.next(b))
    for (idx i = 0; i < b.rowcount(); ++i) {
      const row r = b.rowat(i);
      const idx p = keyhash(r, keys, round) % parts;
      writers[p].add(r);
    }
  std::vector<table> out;
  out.reserve(parts);
  for (idx p = 0; p < parts; ++p) {
    out.push_back(frameof(t));
    run r = writers[p].finish(false);
    if (r.rows > 0) out.back().addrun(std::move(r));
  }
  return out;
}

// Rows [from, to) of `t`, each with all its values.
table slice(const table& t, idx from, idx to) {
  table out = frameof(t);
  const std::vector<idx> all = allcolumns(t.rows().widest());
  rowstore::appender add(out.rows(), t.rows());
  for (idx i = from; i < to; ++i)
    add.project(i, std::span<const idx>(all).first(t.rows().at(i).size()));
  return out;
}

// Joins `l` and `r` with one side loaded whole and the other streamed. A
// batch of the streamed side is joined a slice at a time, each slice sized
// from the result bytes per row that the slices before gave, so that keys
// repeated on both sides cannot make one result many times the block share.
void joinloaded(const table& l, const table& r, bool loadleft, const joinshape& shape, table& out,
                const options& settings) {
  const table built = loadall(loadleft ? l : r, settings);
  batchstream other(loadleft ? r : l, blockfor(settings, 1), joinreach(loadleft ? r : l));
  const double target = static_cast<double>(blocklimit(settings)) / 4;  // result bytes at once
  double perrow = 0;  // result bytes per streamed row, as last seen
  table b;
  while (other.next(b)) {
    const idx n = b.rowcount();
    for (idx from = 0; from < n;) {
      idx take = n - from;
      if (perrow > 0)
        take = std::clamp<idx>(static_cast<idx>(target / perrow), 64, take);
      else
        take = std::min<idx>(take, 1024);  // a first slice to measure
      // The whole batch is joined as it is; a slice of it is copied out.
      table sliced;
      const table* part = &b;
      if (take != n) {
        sliced = slice(b, from, from + take);
        part = &sliced;
      }
      table result = loadleft ? joininmemory(built, *part, shape, out.header(), settings.threads)
                              : joininmemory(*part, built, shape, out.header(), settings.threads);
      perrow = std::max(static_cast<double>(residentbytes(result.rows())), 1.0) /
               static_cast<double>(take);
      addresult(out, result, true, settings);
      from += take;
    }
  }
}

// Calls each(block) for blocks of t's rows that fit the budget's block share.
void forblocks(const table& t, const options& settings,
               const std::function<void(const table&)>& each) {
  batchstream s(t, blockfor(settings, 1), joinreach(t));
  table b;
  bool more = true;
  while (more) {
    table block = frameof(t);
    while ((more = s.next(b))) {
      block.rows().addrows(b.rows());
      if (residentbytes(block.rows()) >= blocklimit(settings) / 2) break;
    }
    if (block.rowcount() == 0) break;
    each(block);
  }
}

// Joins block by block: each block of the smaller side against every batch
// of the other.
void nestedloops(const table& l, const table& r, const joinshape& shape, table& out,
                 const options& settings) {
  const bool outerleft = loadedbytes(l) <= loadedbytes(r);
  forblocks(outerleft ? l : r, settings, [&](const table& block) {
    batchstream inner(outerleft ? r : l, blockfor(settings, 1), joinreach(outerleft ? r : l));
    table b;
    while (inner.next(b))
      addresult(out,
                outerleft ? joininmemory(block, b, shape, out.header(), settings.threads)
                          : joininmemory(b, block, shape, out.header(), settings.threads),
                true, settings);
  });
}

// The product block by block, a row of the inner side at a time, so that no
// more than the budget's share of result rows is held at once.
void productloops(const table& l, const table& r, table& out, const options& settings) {
  const std::vector<idx> lcols = allcolumns(l.width());
  const std::vector<idx> rcols = allcolumns(r.width());
  forblocks(l, settings, [&](const table& block) {
    batchstream inner(r, blockfor(settings, 1), joinreach(r));
    table b;
    idx sincecheck = 0;
    while (inner.next(b))
      for (idx j = 0; j < b.rowcount(); ++j) {
        {
          rowstore::appender add(out.rows(), block.rows(), b.rows());
          for (idx i = 0; i < block.rowcount(); ++i) add.join(i, lcols, j, rcols);
        }
        sincecheck += block.rowcount();
        if (sincecheck >= 4096) {
          fitbudget(out, settings);
          sincecheck = 0;
        }
      }
  });
  fitbudget(out, settings);
}

// The join on key columns: one side loaded whole when it fits; else both
// partitioned by key hash and each pair of partitions joined the same way.
// A pair that partitioning no longer makes smaller (one heavy key), or that
// is still too large after a few rounds, is joined block by block.
// A join's shape with the matched columns of each side.
struct keyedshape {
  const joinshape& shape;
  std::vector<idx> lkeys, rkeys;
};

void joinbykeys(const table& left, const table& right, const keyedshape& how, idx round, table& out,
                const options& settings) {
  constexpr idx krounds = 3;
  const uint64_t lbytes = loadedbytes(left), rbytes = loadedbytes(right);
  const uint64_t fits = blocklimit(settings) / 2;
  if (std::min(lbytes, rbytes) <= fits) {
    joinloaded(left, right, lbytes <= rbytes, how.shape, out, settings);
    return;
  }
  if (round == krounds) {
    nestedloops(left, right, how.shape, out, settings);
    return;
  }
  // Partitions of about half what fits, so that skew up to twice the mean
  // still fits.
  const idx parts =
      std::clamp<uint64_t>(std::min(lbytes, rbytes) / std::max<uint64_t>(fits / 2, 1) + 1, 2, 1024);
  const std::vector<table> lparts = partition(left, how.lkeys, parts, round, settings);
  const std::vector<table> rparts = partition(right, how.rkeys, parts, round, settings);
  for (idx p = 0; p < parts; ++p) {
    const table& lp = lparts[p];
    const table& rp = rparts[p];
    if (!lp.spilled() || !rp.spilled()) continue;  // a side without rows joins to none
    const uint64_t lb = loadedbytes(lp), rb = loadedbytes(rp);
    if (std::min(lb, rb) <= fits)
      joinloaded(lp, rp, lb <= rb, how.shape, out, settings);
    else if (std::min(lb, rb) * 10 >= std::min(lbytes, rbytes) * 9)
      nestedloops(lp, rp, how.shape, out, settings);  // nearly all rows share one key
    else
      joinbykeys(lp, rp, how, round + 1, out, settings);
  }
}

}  // namespace

namespace {

// About how many value bytes row `r` points to: all of them for a row of up
// to 64 values, else those of 64 values spread over it, scaled to its width
// (so that a check of a store of wide rows costs no more than one of narrow
// ones).
uint64_t rowbytes(row r) {
  constexpr idx kvalues = 64;
  uint64_t bytes = 0;
  if (r.size() <= kvalues) {
    for (cell c : r) bytes += c.view().size();
    return bytes;
  }
  for (idx k = 0; k < kvalues; ++k) bytes += r[k * r.size() / kvalues].view().size();
  return bytes * r.size() / kvalues;
}

}  // namespace

uint64_t residentbytes(const rowstore& rows) {
  const idx n = rows.size();
  const idx samples = std::min<idx>(n, 64);
  if (samples == 0) return 0;
  uint64_t bytes = 0;
  for (idx k = 0; k < samples; ++k) bytes += rowbytes(rows.at(k * n / samples));
  return 8 * uint64_t{rows.cellcount()} + 16 * uint64_t{n} + bytes / samples * n;
}

void fitbudget(table& t, const options& settings) {
  if (residentbytes(t.rows()) > residentlimit(settings)) spillrows(t, settings);
}

void spillrows(table& t, const options& settings) {
  if (t.rowcount() == 0) return;
  normalise(t.rows(), settings.threads);
  t.addrun(writesorted(t.rows(), t.spillfile(settings), settings.threads));
  t.rows().release();
  // The cell array is kept for the rows to come, unless it grew far past
  // the share (a long row): then its memory goes back.
  if (uint64_t{8} * t.rows().cellcapacity() > 2 * residentlimit(settings)) t.rows() = rowstore();
}

namespace {

// t's runs and rows in memory as one sorted stream without repeats; the
// runs are first merged down to the fan-in.
mergedrows mergeddistinct(table& t, const options& settings) {
  mergeruns(t, settings);
  normalise(t.rows(), settings.threads);
  std::vector<std::unique_ptr<rowsource>> sources;
  const size_t block = blockfor(settings, t.runs().size());
  for (const run& r : t.runs()) sources.push_back(std::make_unique<runreader>(r, block));
  if (t.rowcount() > 0) sources.push_back(std::make_unique<storesource>(t.rows()));
  return mergedrows(std::move(sources));
}

}  // namespace

namespace {

// Writes the rows of the sorted run `r` as writerow does, a value at a time
// and a long value in pieces, so that no row is held whole.
void streamrows(const run& r, const table& t, writer& out, const options& settings) {
  runscanner in(r, blockfor(settings, 1));
  uint64_t width = 0;
  while (in.number(width)) {
    for (uint64_t j = 0; j < width; ++j) {
      const bool quoted = t.kindat(j) > 0;
      uint64_t len = 0;
      if (!in.number(len)) r.file->damaged();
      if (quoted) out.put('\'');
      for (; len > 0;) {
        const std::string_view piece = in.take(len);
        out.putblock(piece);
        len -= piece.size();
      }
      if (quoted) out.put('\'');
      out.put(j + 1 < width ? ',' : '\n');
    }
    if (width == 0) out.put('\n');
  }
}

}  // namespace

void printspilled(table& t, writer& out, const options& settings) {
  mergeruns(t, settings);
  // One run of rows too long for a block, and nothing else: nothing to
  // merge, so its rows are copied through without being held whole.
  if (t.rowcount() == 0 && t.runs().size() == 1 && t.runs()[0].sorted &&
      t.runs()[0].longest > blockfor(settings, 1)) {
    writeheader(out, t.name(), t.header());
    streamrows(t.runs()[0], t, out, settings);
    writeend(out);
    return;
  }
  mergedrows merged = mergeddistinct(t, settings);
  writeheader(out, t.name(), t.header());
  std::span<const value> r;
  while (merged.next(r)) writerow(out, r, t.header(), t.extrakinds());
  writeend(out);
}

idx countspilled(table& t, const options& settings) {
  mergedrows merged = mergeddistinct(t, settings);
  idx n = 0;
  std::string_view r;
  while (merged.next(r)) ++n;
  return n;
}

table projectspilled(const table& t, const std::vector<idx>& positions, const options& settings) {
  table out = project(frameof(t), positions, settings.threads);
  bool shared = positions.size() == t.width();
  for (idx k = 0; k < positions.size() && shared; ++k) shared = positions[k] == k;
  for (const run& r : t.runs())
    shared = shared && r.minwidth == r.maxwidth && r.maxwidth == positions.size();
  if (shared) {  // every row keeps every value in place: the runs are shared
    out.rows() = rowstore::projection(t.rows(), positions, settings.threads);
    out.setruns(t.runs());
    fitbudget(out, settings);
    return out;
  }
  batchstream s(t, blockfor(settings, 1), reach(positions));
  table b;
  while (s.next(b)) addresult(out, project(b, positions, settings.threads), s.fromrun(), settings);
  return out;
}

table selectspilled(const table& t, char op, std::string_view constant, idx col,
                    const std::vector<idx>& positions, const options& settings) {
  table out = project(frameof(t), positions, settings.threads);
  batchstream s(t, blockfor(settings, 1), std::max(reach(positions), col + 1));
  table b;
  while (s.next(b))
    addresult(out, selectproject(b, op, constant, col, positions, settings.threads), s.fromrun(),
              settings);
  return out;
}

bool joinsexternally(const table& left, const table& right, const joinshape& shape,
                     const options& settings) {
  if (left.spilled() || right.spilled()) return true;
  if (shape.product()) {
    // Rows times widths, in floating point so that nothing overflows.
    const double cells = static_cast<double>(left.rowcount()) *
                         static_cast<double>(right.rowcount()) *
                         static_cast<double>(left.width() + right.width());
    return cells * 8 > static_cast<double>(residentlimit(settings));
  }
  return residentbytes(left.rows()) + residentbytes(right.rows()) > blocklimit(settings);
}

table joinexternal(const table& left, const table& right, const joinshape& shape,
                   const columns& result, const options& settings) {
  table out("result", result);
  if (shape.product()) {
    productloops(left, right, out, settings);
    return out;
  }
  keyedshape how{shape, {}, {}};
  for (const matchpair& p : shape.pairs) {
    how.lkeys.push_back(p.left);
    how.rkeys.push_back(p.right);
  }
  joinbykeys(left, right, how, 0, out, settings);
  return out;
}

}  // namespace relrules
