#include "textform.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "parallel.h"

namespace relrules {
namespace {

constexpr idx kahead = 16;  // rows whose bytes are fetched ahead of use

// A line of at least this many bytes is written a value at a time, its
// values straight from where they lie, instead of whole into the buffer.
constexpr idx klongwritten = idx{1} << 20;

// Copies the n bytes at s to p; values of up to 16 bytes, the usual ones,
// by two overlapping loads and stores instead of a library call.
inline void copyvalue(char* p, const char* s, idx n) {
  if (n >= 8 && n <= 16) {
    uint64_t a, b;
    std::memcpy(&a, s, 8);
    std::memcpy(&b, s + n - 8, 8);
    std::memcpy(p, &a, 8);
    std::memcpy(p + n - 8, &b, 8);
  } else if (n >= 4 && n < 8) {
    uint32_t a, b;
    std::memcpy(&a, s, 4);
    std::memcpy(&b, s + n - 4, 4);
    std::memcpy(p, &a, 4);
    std::memcpy(p + n - 4, &b, 4);
  } else if (n > 16) {
    std::memcpy(p, s, n);
  } else {
    for (idx i = 0; i < n; ++i) p[i] = s[i];
  }
}

// Writes one long line: value j quoted when quoted(j).
template <class values, class isquoted>
void writelong(writer& out, const values& vs, idx w, isquoted quoted) {
  for (idx j = 0; j < w; ++j) {
    const value v = vs[j];
    if (quoted(j)) out.put('\'');
    out.putblock(v);
    if (quoted(j)) out.put('\'');
    out.put(j + 1 < w ? ',' : '\n');
  }
  if (w == 0) out.put('\n');
}

// Writes the lines of rows [from, to) to `out`, one pass over each row's
// values to size its line and one to fill it, while they are in cache. A
// long line is written a value at a time, unless `stopatlong`: then the
// rows stop before it. Returns where they stopped (`to` when done).
[[gnu::always_inline]] inline idx writerows(writer& out, const rowstore& rows,
                                            const unsigned char* quoted, idx from, idx to,
                                            bool stopatlong) {
  for (idx i = from; i < to; ++i) {
    if (i + kahead < to) {  // a join's row: the left's values, then the right's
      const row next = rows.at(i + kahead);
      if (!next.empty()) {
        __builtin_prefetch(next.front().view().data());
        __builtin_prefetch(next.back().view().data());
      }
    }
    const row r = rows.at(i);
    const cell* c = r.data();
    const idx w = r.size();
    idx len = w == 0 ? 1 : w;  // w - 1 commas and the line end
    for (idx j = 0; j < w; ++j) len += c[j].view().size() + (quoted[j] ? 2 : 0);
    if (len >= klongwritten) [[unlikely]] {
      if (stopatlong) return i;
      writelong(out, c, w, [quoted](idx j) { return quoted[j] != 0; });
      continue;
    }
    char* p = out.append(len);
    for (idx j = 0; j < w; ++j) {
      const value v = c[j].view();
      if (quoted[j]) *p++ = '\'';
      copyvalue(p, v.data(), v.size());
      p += v.size();
      if (quoted[j]) *p++ = '\'';
      *p++ = j + 1 < w ? ',' : '\n';
    }
    if (w == 0) *p++ = '\n';
    out.drain();
  }
  return to;
}

// Rows formatted by several threads, a round of blocks at a time, each block
// into its own in-memory writer, written in order. A block stops at a long
// line, which is then written to `out` a value at a time with the rest of
// the block, so that no line is held whole in memory. Each round's blocks
// are written to `out` by one task of the next round while the others
// format that round's, so that no thread waits on the writes.
void writeparallel(writer& out, const rowstore& rows, const unsigned char* quoted,
                   unsigned threads) {
  constexpr idx kblock = 1 << 13;
  const idx n = rows.size();
  const idx blocks = (n + kblock - 1) / kblock;
  const idx perround = idx{2} * std::min(threads, kmaxthreads);
  // Two rounds' blocks: the one being formatted and the one being written,
  // as much text as one round of blocks twice the size held.
  std::vector<writer> text(2 * perround);
  std::vector<idx> stops(2 * perround);
  // Writes the `count` blocks from block `first` on, formatted at text[at...].
  auto writeout = [&](idx first, idx count, idx at) {
    for (idx k = 0; k < count; ++k) {
      out.putblock(text[at + k].text());
      const idx to = std::min(n, (first + k + 1) * kblock);
      if (stops[at + k] < to) writerows(out, rows, quoted, stops[at + k], to, false);
    }
  };
  // Blocks written; blocks formatted and not yet written, at text[pendingat...].
  idx written = 0, pending = 0, pendingat = perround;
  while (written + pending < blocks) {
    const idx first = written + pending, at = perround - pendingat;  // the other half
    const idx count = std::min(perround, blocks - first);
    const idx writes = pending > 0 ? 1 : 0;
    parallelfor(threads, writes + count, [&](idx t) {
      if (t < writes) {
        writeout(written, pending, pendingat);
        return;
      }
      const idx k = t - writes, from = (first + k) * kblock;
      text[at + k].reset();
      stops[at + k] = writerows(text[at + k], rows, quoted, from, std::min(n, from + kblock), true);
    });
    written += pending;
    pending = count;
    pendingat = at;
  }
  writeout(written, pending, pendingat);
}

// Whether a value at position j is quoted (see writerelation).
bool quotedat(const columns& header, const std::vector<int32_t>& extrakinds, idx j) {
  if (j < header.size()) return header[j].kind > 0;
  j -= header.size();
  return j < extrakinds.size() && extrakinds[j] > 0;
}

}  // namespace

void writeheader(writer& out, const std::string& name, const columns& header) {
  out.put(name);
  out.put('(');
  for (idx i = 0; i < header.size(); ++i) {
    out.put(header[i].name);
    out.put(i + 1 < header.size() ? std::string_view(",") : std::string_view(")\n"));
  }
}

void writerow(writer& out, std::span<const value> values, const columns& header,
              const std::vector<int32_t>& extrakinds) {
  const idx w = values.size();
  auto quoted = [&](idx j) { return quotedat(header, extrakinds, j); };
  idx len = w == 0 ? 1 : w;
  for (idx j = 0; j < w; ++j) len += values[j].size() + (quoted(j) ? 2 : 0);
  if (len >= klongwritten) {
    writelong(out, values, w, quoted);
    return;
  }
  char* p = out.append(len);
  for (idx j = 0; j < w; ++j) {
    const bool q = quoted(j);
    const value v = values[j];
    if (q) *p++ = '\'';
    if (!v.empty()) std::memcpy(p, v.data(), v.size());
    p += v.size();
    if (q) *p++ = '\'';
    *p++ = j + 1 < w ? ',' : '\n';
  }
  if (w == 0) *p++ = '\n';
  out.drain();
}

void writerelation(writer& out, const std::string& name, const columns& header,
                   const std::vector<int32_t>& extrakinds, const rowstore& rows, unsigned threads) {
  writeheader(out, name, header);
  // Whether each value position is quoted, up to the widest row.
  const idx widest = rows.widest();
  std::vector<unsigned char> quoted(widest);
  for (idx j = 0; j < widest; ++j) quoted[j] = quotedat(header, extrakinds, j);

  const idx n = rows.size();
  if (chunksfor(threads, n, 1 << 15) > 1)
    writeparallel(out, rows, quoted.data(), threads);
  else
    writerows(out, rows, quoted.data(), 0, n, false);
  out.put('\n');
}

}  // namespace relrules
