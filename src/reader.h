// The database file reader: the rules block, then each relation, handed to a
// sink as it is read.
//
// Format: rule lines ended by the first empty line; then relations, each a
// schema line "name(col,col,...)" followed by rows up to an empty line or the
// end of the file, with any whitespace between relations. In a row, the
// quote and the comma are both delimiters: every maximal run of other
// characters is one value, of kind 1 when a quote ends it, else 0. A
// relation's kinds are those of its first row's values.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "options.h"
#include "rowstore.h"

namespace relrules {

// Receives the parts of the database file, in file order.
class relationsink {
 public:
  virtual ~relationsink() = default;
  // The rules block, once, first: its lines without line ends, the empty
  // line that ends it included as the last entry. A block cut off by the end
  // of the file keeps its last line and still ends with one empty entry.
  virtual void rules(std::vector<std::string> lines) = 0;
  // A relation begins: its name without any whitespace and its column names.
  // `cutoff`: the file ended inside the schema line, and the relation has the
  // name and columns read so far. `rowshint` and `cellshint` bound the number
  // of rows and values that follow (capacity hints).
  virtual void begin(std::string name, std::vector<std::string> columns, bool cutoff, idx rowshint,
                     idx cellshint) = 0;
  // Rows of the current relation, in file order, as they are read: row k
  // ends before values[ends[k]] (and starts where row k-1 ends, the first
  // where the last call's values ended). Values after the last end are the
  // start of a long row that the next call goes on with. The values
  // point into `backing`, the database bytes, and stay valid as long as it
  // lives (`bytes` is the whole file); the spans only during the call.
  virtual void addrows(std::span<const value> values, std::span<const idx> ends,
                       const std::shared_ptr<const void>& backing, std::string_view bytes) = 0;
  // Rows of the current relation already in a store (a piece of the file
  // read by a worker thread), in file order after those before; the sink may
  // share `rows`' storage but not its cells, which the reader reuses.
  virtual void addrows(const rowstore& rows) = 0;
  // Several such stores, in order, as addrows of each in turn (which is what
  // this does unless a sink does better); the sink may spread the work over
  // up to `threads` threads.
  virtual void addpieces(std::span<const rowstore> pieces, unsigned threads) {
    (void)threads;
    for (const rowstore& p : pieces) addrows(p);
  }
  // The current relation's rows lie in bytes [from, to) of the file, which
  // hold nothing else the reader hands out (called once, before end).
  virtual void rowbytes(idx from, idx to) {
    (void)from;
    (void)to;
  }
  // The current relation is complete; `kinds` are its first row's kinds.
  virtual void end(std::vector<int32_t> kinds) = 0;

  // A sink that reports on the file's lines (the checker) returns true: its
  // rows then come one at a time through the span overload of addrows, each
  // after a call of line() with the row's line. Other sinks get no line().
  virtual bool wantslines() const { return false; }
  // The line number (from 1) and text, without its line end, of what comes
  // next: a schema line (before begin) or a row (before its addrows).
  virtual void line(idx number, std::string_view text) {
    (void)number;
    (void)text;
  }
};

// The database file's bytes and what keeps them alive (a buffer, a mapping).
// `readpast`, when set, is told of byte ranges [from, to) that the reader
// (or the sink) is done with for now: their bytes must stay readable, their
// pages may be let go. `unused`, when set, is told of ranges that nothing
// points into any more: their pages may be given back, and their bytes are
// never read again.
struct database {
  std::shared_ptr<const void> owner;
  std::string_view bytes;
  std::function<void(idx, idx)> readpast;
  std::function<void(idx, idx)> unused;
};

// Reads the whole database into `sink`; the rows of a large relation are
// scanned by up to `threads` threads (a sink that wants lines gets them on
// one).
//
// Each thread scanning holds pieces of rows being turned into cells, which
// take up to a dozen bytes a byte of text: readthreads(settings) is the
// threads the run's budget has room for (an eighth of it for those pieces,
// two at least, settings.threads at most).
unsigned readthreads(const options& settings);
void readdatabase(const database& db, relationsink& sink, unsigned threads);
inline void readdatabase(std::shared_ptr<const std::string> bytes, relationsink& sink,
                         unsigned threads) {
  const std::string_view view(*bytes);
  readdatabase(database{std::move(bytes), view, nullptr, nullptr}, sink, threads);
}

}  // namespace relrules
