#include "reader.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "cursor.h"
#include "parallel.h"

namespace relrules {
namespace {

constexpr idx kpiece = idx{1} << 18;     // bytes of text a piece holds, about
constexpr idx klongline = idx{1} << 20;  // a line scanned on its own
// What a piece in flight holds at most: for values of one byte, a view of
// 16 bytes and a cell of 8 for every 2 bytes of text.
constexpr uint64_t kpiecework = 12 * uint64_t{kpiece};

// The cursor, holding on to the bytes that the values it hands out point
// into.
struct source : cursor {
  explicit source(const database& db) : cursor(db.bytes), data(db.owner), readpast(db.readpast) {}
  std::shared_ptr<const void> data;
  std::function<void(idx, idx)> readpast;
  idx counted = 0;       // line numbers are known up to this offset
  idx line = 1;          // the line of offset `counted`
  unsigned threads = 1;  // how many may scan rows at once

  // Line of offset `at`, from 1; offsets must not decrease from call to call.
  idx lineof(idx at) {
    const idx to = std::min<idx>(at, d.size());
    if (counted < to) {
      line += static_cast<idx>(std::count(d.begin() + counted, d.begin() + to, '\n'));
      counted = to;
    }
    return line;
  }
  // The text from `at` to the end of its line, line end excluded.
  std::string_view restofline(idx at) const {
    const idx nl = std::min<idx>(d.find('\n', at), d.size());
    return d.substr(at, nl - at);
  }

  // Tells the owner of the bytes that [from, to) is done with.
  void donewith(idx from, idx to) const {
    if (readpast && from < to) readpast(from, to);
  }
};

// The lines of the rules block, up to and including the empty line that
// ends it; at the end of the file the block ends with one empty entry.
std::vector<std::string> readrules(source& in) {
  std::vector<std::string> rules;
  const std::string_view d = in.d;
  for (;;) {
    if (in.pos >= d.size()) {
      // A line read at the end of the file is empty; it ends the block.
      in.eof = true;
      rules.emplace_back();
      return rules;
    }
    const idx nl = d.find('\n', in.pos);
    const bool lastline = nl == std::string::npos;
    const idx end = lastline ? d.size() : nl;
    rules.emplace_back(d, in.pos, end - in.pos);
    const bool empty = end == in.pos;
    in.pos = lastline ? end : end + 1;
    if (empty) return rules;
    if (lastline) {  // the file ends inside this rule line
      in.eof = true;
      rules.emplace_back();
      return rules;
    }
  }
}

struct schemaline {
  std::string name;
  std::vector<std::string> columns;
  bool cutoff = false;
};

// Reads a schema line starting at in.ch (the first character of the name):
// the name without any whitespace, then the column names up to ")" or a line
// end after ",". If the file ends before the list is closed, cutoff is set
// and the relation keeps what was read (a non-empty partial column included).
schemaline readschema(source& in) {
  schemaline s;
  while (in.ch != '(') {
    s.name += in.ch;
    if (!in.next()) {
      s.cutoff = true;
      return s;
    }
  }
  in.skipws = false;
  if (!in.next()) {
    s.cutoff = true;
  } else {
    while (!s.cutoff && in.ch != ')' && in.ch != '\n') {
      std::string column;
      while (in.ch != ',' && in.ch != ')') {
        column += in.ch;
        if (!in.next()) {
          s.cutoff = true;
          break;
        }
      }
      if (s.cutoff) {
        if (!column.empty()) s.columns.push_back(std::move(column));
        break;
      }
      s.columns.push_back(std::move(column));
      // A failed read after ")" leaves ")" in ch and ends the list normally;
      // after "," the list is cut off.
      if (!in.next() && in.ch != ')') s.cutoff = true;
    }
  }
  in.skipws = true;
  return s;
}

// Rows read but not yet handed to the sink.
struct rowbatch {
  static constexpr idx kvalues = 1 << 14;  // hand over once this many values wait
  std::vector<value> values;
  std::vector<idx> ends;  // one past each row's last value

  void endrow() { ends.push_back(values.size()); }
  void handover(relationsink& sink, const source& in) {
    sink.addrows(values, ends, in.data, in.d);

    values.clear();
    ends.clear();
  }
};

// Appends the values of the line [first, lineend) to `values`: every
// maximal run of characters other than quote and comma, of kind 1 when a
// quote ends it, else 0 (noted in `kinds` when given).
void scanline(const char* first, const char* lineend, std::vector<value>& values,
              std::vector<int32_t>* kinds) {
  const char* start = first;
  for (const char* q = first; q < lineend; ++q) {
    const char c = *q;
    if (c != '\'' && c != ',') continue;
    if (q > start) {
      values.emplace_back(start, static_cast<idx>(q - start));
      if (kinds) kinds->push_back(c == '\'' ? 1 : 0);
    }
    start = q + 1;
  }
  if (lineend > start) {
    values.emplace_back(start, static_cast<idx>(lineend - start));
    if (kinds) kinds->push_back(0);
  }
}

// Scans the line [first, lineend) into `batch` as scanline does; a long
// line a window at a time, each cut just after a delimiter, handing its
// values to `sink` (when given) as they pile up, so that no more than a
// window of a long row's values waits at once.
void scanlong(const char* first, const char* lineend, rowbatch& batch, std::vector<int32_t>* kinds,
              relationsink* sink, const source& in) {
  constexpr idx kwindow = idx{1} << 18;
  while (sink && lineend - first > static_cast<std::ptrdiff_t>(kwindow)) {
    const char* cut = first + kwindow;
    while (cut < lineend && *cut != ',' && *cut != '\'') ++cut;
    if (cut == lineend) break;  // one long value: no cut in it
    scanline(first, cut + 1, batch.values, kinds);
    first = cut + 1;
    if (batch.values.size() >= rowbatch::kvalues) batch.handover(*sink, in);
  }
  scanline(first, lineend, batch.values, kinds);
}

// Scans one row whose first character is in in.ch, up to and including its
// line end or to the end of the file, into `batch`; a long one handed to
// `sink`, when given, in pieces (see scanlong).
void scanrow(source& in, rowbatch& batch, std::vector<int32_t>* kinds,
             relationsink* sink = nullptr) {
  if (in.eof || in.ch == '\n') {
    batch.endrow();
    return;
  }
  const char* const base = in.d.data();
  const char* const fileend = base + in.d.size();
  const char* const first = base + (in.pos - 1);  // where in.ch was read
  const char* nl = static_cast<const char*>(std::memchr(first, '\n', fileend - first));
  scanlong(first, nl ? nl : fileend, batch, kinds, sink, in);
  if (nl) {
    in.ch = '\n';
    in.pos = static_cast<idx>(nl - base) + 1;
  } else {  // the read after the last character fails
    in.eof = true;
    in.pos = in.d.size();
    in.ch = in.d.back();
  }
  batch.endrow();
}

// Bit i set for each of the 64 bytes from `p` on that is a delimiter (a
// quote or a comma) or a line end, and in `lineends` for each line end.
inline uint64_t delimitersat(const char* p, uint64_t& lineends) {
  uint64_t all = 0, ends = 0;
#ifdef __SSE2__
  const __m128i quote = _mm_set1_epi8('\''), comma = _mm_set1_epi8(','), nl = _mm_set1_epi8('\n');
  for (idx k = 0; k < 4; ++k) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    const __m128i e = _mm_cmpeq_epi8(v, nl);
    const __m128i d =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, comma)), e);
    all |= uint64_t{static_cast<uint32_t>(_mm_movemask_epi8(d))} << (16 * k);
    ends |= uint64_t{static_cast<uint32_t>(_mm_movemask_epi8(e))} << (16 * k);
  }
#else
  for (int i = 0; i < 64; ++i) {
    const char c = p[i];
    all |= uint64_t{c == '\'' || c == ',' || c == '\n'} << i;
    ends |= uint64_t{c == '\n'} << i;
  }
#endif
  lineends = ends;
  return all;
}

// The rows of the lines in [from, to) (none of them empty; the last may end
// at `to` without a line end) into `batch`, as scanline makes each line's
// values: the delimiters and line ends are found 64 bytes at a time, by
// vector compares where there are any, and gone through by their bits.
void scanlines(const char* from, const char* to, rowbatch& batch) {
  const char* start = from;  // where the next value begins
  auto delimiter = [&](const char* q, bool lineend) {
    if (q > start) batch.values.emplace_back(start, static_cast<idx>(q - start));
    start = q + 1;
    if (lineend) batch.endrow();
  };
  const char* p = from;
  for (; to - p >= 64; p += 64) {
    uint64_t ends = 0;
    for (uint64_t bits = delimitersat(p, ends); bits != 0; bits &= bits - 1) {
      const int b = std::countr_zero(bits);
      delimiter(p + b, ((ends >> b) & 1) != 0);
    }
  }
  for (; p < to; ++p)
    if (*p == '\'' || *p == ',' || *p == '\n') delimiter(p, *p == '\n');
  if (start < to) batch.values.emplace_back(start, static_cast<idx>(to - start));
  if (to > from && to[-1] != '\n') batch.endrow();  // the last line has no line end
}

// Where the piece of lines that starts at `at` ends, about `piece` bytes on
// and just after a line end, for the rows that end at `end`; a line of
// `longline` bytes or more is left out, the piece ending before it, with
// [longfrom, longto) set to that line (line end included); else longfrom
// is `end`.
idx piececut(const char* base, idx at, idx end, idx piece, idx longline, idx& longfrom,
             idx& longto) {
  longfrom = longto = end;
  const idx reach = std::min(end, at + piece);
  if (reach == end) return end;
  const void* nl = std::memchr(base + reach, '\n', end - reach);
  const idx cut = nl ? static_cast<idx>(static_cast<const char*>(nl) - base) + 1 : end;
  if (cut - at < longline) return cut;
  // The line that crosses `reach`: its start is just after the last line
  // end before it.
  const void* before = memrchr(base + at, '\n', reach - at);
  const idx linestart = before ? static_cast<idx>(static_cast<const char*>(before) - base) + 1 : at;
  if (cut - linestart < longline) return cut;
  longfrom = linestart;
  longto = cut;
  return linestart;
}

// Scans the line [from, to) (its line end included when there is one) as
// scanrow does, handing its values to the sink a window at a time.
void scanlongline(const source& in, idx from, idx to, rowbatch& batch, relationsink& sink) {
  const char* const base = in.d.data();
  const idx lineend = to > from && base[to - 1] == '\n' ? to - 1 : to;
  scanlong(base + from, base + lineend, batch, nullptr, &sink, in);
  batch.endrow();
  batch.handover(sink, in);
}

// Reads the rows from in.ch on up to `end` (see sizehints), all of them
// non-empty lines, in pieces scanned by several threads and handed to the
// sink in file order; leaves `in` as reading them one by one would. A
// line of a megabyte or more is scanned on this thread a window at a
// time, as the first row is, so that it is never held whole. False (and
// nothing read) when the rows are too few to divide.
bool readrowsparallel(source& in, relationsink& sink, rowbatch& batch, idx end) {
  const idx start = in.pos - 1;
  const char* const base = in.d.data();
  if (chunksfor(in.threads, end - start, kpiece) == 1) return false;
  const idx perround = idx{2} * std::min(in.threads, kmaxthreads);
  // Each piece's values are scanned and turned into cells by its worker;
  // the sink then appends the round's cells (on several threads, when it
  // can). Batches and pieces are reused.
  std::vector<rowbatch> batches(perround);
  std::vector<rowstore> pieces(perround);
  std::vector<idx> cuts(perround + 1);
  for (idx at = start; at < end;) {
    // Pieces end just after a line end, so that each holds whole lines; a
    // long line ends the round.
    idx n = 0, longfrom = end, longto = end;
    cuts[0] = at;
    while (n < perround && at < end && longfrom == end) {
      const idx cut = piececut(base, at, end, kpiece, klongline, longfrom, longto);
      if (cut > at) cuts[++n] = cut;
      at = cut;
    }
    parallelfor(in.threads, n, [&](idx k) {
      scanlines(base + cuts[k], base + cuts[k + 1], batches[k]);
      pieces[k].clear();
      pieces[k].addrows(batches[k].values, batches[k].ends, in.data, in.d);
      batches[k].values.clear();
      batches[k].ends.clear();
    });
    sink.addpieces(std::span<const rowstore>(pieces.data(), n), in.threads);
    if (longfrom != end) {
      scanlongline(in, longfrom, longto, batch, sink);
      at = longto;
    }
  }
  if (end < in.d.size()) {  // the empty line that ends the relation is read
    in.pos = end + 1;
    in.ch = '\n';
  } else {
    in.pos = in.d.size();
    in.eof = true;
    in.ch = in.d.back();
  }
  return true;
}

// Line ends and delimiters (comma, quote) counted by countuntilblank.
struct linetally {
  idx lines = 0, delimiters = 0;
};

// Counts the line ends and delimiters of p[0, n) into `t`, up to and
// including the first line end that another follows at once (p[n] may be
// that other one: `look`, n or n + 1, is how many bytes may be read).
// Returns whether there is one, with `n` then cut to just past it. Blocks
// of bytes are counted into one-byte sums, which the compiler turns into
// vector code; the block with the empty line in it is gone over again a
// byte at a time.
bool countuntilblank(const char* p, idx& n, idx look, linetally& t) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  constexpr idx kblock = 192;  // below 256: a byte holds any block's count
  idx i = 0;
  for (; i + kblock < look; i += kblock) {
    uint8_t lines = 0, delimiters = 0, blank = 0;
    for (idx j = i; j < i + kblock; ++j) {
      const unsigned char c = u[j];
      lines += c == '\n';
      delimiters += (c == ',') | (c == '\'');
      blank |= (c == '\n') & (u[j + 1] == '\n');
    }
    if (blank) break;
    t.lines += lines;
    t.delimiters += delimiters;
  }
  for (; i < n; ++i) {
    const unsigned char c = u[i];
    t.lines += c == '\n';
    t.delimiters += (c == ',') | (c == '\'');
    if (c == '\n' && i + 1 < look && u[i + 1] == '\n') {
      n = i + 1;
      return true;
    }
  }
  return false;
}

// Counts into `t` the window that begins `w` bytes into the relation whose
// rows start at `from` (kcountwindow bytes, fewer at `len`, the relation's
// length as far as known): whether an empty line starts in it, with
// `counted` then the bytes up to it (else the window's). A whole window
// counted is let go.
constexpr idx kcountwindow = idx{8} << 20;
bool countwindow(const source& in, idx from, idx w, idx len, linetally& t, idx& counted) {
  const char* const p = in.d.data() + from;
  const idx rest = in.d.size() - from;
  const idx wend = std::min(len, w + kcountwindow);
  const idx look = std::min(rest, wend + 1) - w;  // the byte past the window may end it
  counted = wend - w;
  const bool blank = countuntilblank(p + w, counted, look, t);
  if (counted == kcountwindow) in.donewith(from + w, from + wend);
  return blank;
}

// Bounds for the relation whose rows start at `from`: it ends at the first
// empty line or at the end of the file; every value in it ends at a quote, a
// comma or a line end, so those bound the number of values. `end` is one past
// its last row's line end (the file's size when no empty line follows).
// The bytes are counted a window at a time, each let go once counted (a
// large mapped file would otherwise be held whole before its rows are read):
// the first on this thread, the next ones, of a relation longer than one,
// a round of one a thread at a time side by side.
void sizehints(const source& in, idx from, idx& rows, idx& cells, idx& end) {
  const std::string_view d = in.d;
  rows = cells = 0;
  end = d.size();
  if (from >= d.size()) return;
  linetally t;
  t.lines = 1;
  idx len = d.size() - from, counted = 0;
  if (countwindow(in, from, 0, len, t, counted)) len = counted;
  const idx perround = std::min(in.threads, kmaxthreads);
  std::vector<linetally> parts(perround);
  std::vector<idx> partcounted(perround);
  std::vector<char> blanks(perround);
  for (idx w = kcountwindow; w < len; w += perround * kcountwindow) {
    const idx n = std::min<idx>(perround, (len - w + kcountwindow - 1) / kcountwindow);
    parallelfor(in.threads, n, [&](idx k) {
      parts[k] = linetally{};
      blanks[k] =
          countwindow(in, from, w + k * kcountwindow, len, parts[k], partcounted[k]) ? 1 : 0;
    });
    for (idx k = 0; k < n && w + k * kcountwindow < len; ++k) {
      t.lines += parts[k].lines;
      t.delimiters += parts[k].delimiters;
      if (blanks[k]) len = w + k * kcountwindow + partcounted[k];
    }
  }
  rows = t.lines;
  cells = t.lines + t.delimiters;
  end = from + len;
}

// Tells a sink that wants lines where the row at in.ch is (as scanrow reads
// it: an empty row at a line end or at the end of the file).
void tellrowline(source& in, relationsink& sink) {
  if (in.eof || in.ch == '\n')
    sink.line(in.lineof(in.eof ? in.d.size() : in.pos - 1), {});
  else
    sink.line(in.lineof(in.pos - 1), in.restofline(in.pos - 1));
}

// The rows from in.ch on, one at a time, each after its line number, for a
// sink that wants lines.
void readrowlines(source& in, relationsink& sink, rowbatch& batch, std::vector<int32_t>& kinds) {
  bool first = true;
  do {
    tellrowline(in, sink);
    scanrow(in, batch, first ? &kinds : nullptr);
    batch.handover(sink, in);
    first = false;
    in.next();
  } while (in.ch != '\n' && !in.eof);
}

// Reads one relation: its schema line at in.ch, then its rows up to an
// empty line or the end of the file.
void readrelation(source& in, relationsink& sink, rowbatch& batch) {
  const bool lines = sink.wantslines();
  if (lines) sink.line(in.lineof(in.pos - 1), in.restofline(in.pos - 1));
  schemaline s = readschema(in);
  in.skipws = false;
  in.next();
  idx rowshint = 0, cellshint = 0, end = in.d.size();
  if (!in.eof) sizehints(in, in.pos - 1, rowshint, cellshint, end);
  sink.begin(std::move(s.name), std::move(s.columns), s.cutoff, rowshint, cellshint);
  const idx rowsfrom = in.eof ? in.d.size() : in.pos - 1;
  std::vector<int32_t> kinds;
  if (lines) {
    readrowlines(in, sink, batch, kinds);
    in.skipws = true;
    sink.rowbytes(rowsfrom, std::max(rowsfrom, in.pos));
    sink.end(std::move(kinds));
    return;
  }
  scanrow(in, batch, &kinds, &sink);
  in.next();
  bool complete = in.ch == '\n';
  if (!complete && !in.eof) {
    batch.handover(sink, in);
    complete = readrowsparallel(in, sink, batch, end);
  }
  // Rows are handed over whole every so many values or bytes of text, so
  // that the sink sees complete rows often enough to keep within its budget
  // (a long row's windows leave it with a row being filled).
  for (idx handed = in.pos; !complete && !in.eof;) {
    if (batch.values.size() >= rowbatch::kvalues || in.pos - handed >= kpiece) {
      batch.handover(sink, in);
      handed = in.pos;
    }
    scanrow(in, batch, nullptr, &sink);
    in.next();
    complete = in.ch == '\n';
  }
  batch.handover(sink, in);
  in.skipws = true;
  sink.rowbytes(rowsfrom, std::max(rowsfrom, in.pos));
  sink.end(std::move(kinds));
}

}  // namespace

unsigned readthreads(const options& settings) {
  // A round has two pieces a thread in flight.
  const uint64_t room = settings.memory / 8 / (2 * kpiecework);
  return static_cast<unsigned>(std::min<uint64_t>(settings.threads, std::max<uint64_t>(room, 2)));
}

void readdatabase(const database& db, relationsink& sink, unsigned threads) {
  source in(db);
  in.threads = threads;
  sink.rules(readrules(in));
  in.next();
  rowbatch batch;
  while (!in.eof) {
    readrelation(in, sink, batch);
    in.next();
  }
}

}  // namespace relrules
