// Rows written out to temporary files: their encoding, runs, and reading
// them back in batches, row by row, or merged in byte order.
//
// Encoding: a row is its number of values, then each value as its length and
// its bytes; numbers are LEB128 varints. A run is a sequence of encoded rows
// in one tempfile, in one or more byte ranges (extents) read one after the
// other (a row may go on from one extent into the next). Runs never change
// once written; copying one shares its file.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "rowstore.h"
#include "tempfile.h"

namespace relrules {

struct extent {
  uint64_t offset = 0;
  uint64_t bytes = 0;
};

struct run {
  std::shared_ptr<tempfile> file;
  std::vector<extent> extents;
  uint64_t bytes = 0;  // sum of the extents' bytes
  idx rows = 0;
  uint64_t values = 0;                   // of all rows
  idx minwidth = ~idx{0}, maxwidth = 0;  // the fewest and most values of a row
  uint64_t longest = 0;                  // the most bytes one row's encoding takes
  bool sorted = false;                   // rows in byte order, no repeats
};

// Rows compare value by value; a row that runs out first sorts first (as
// comparerows does for cells).
int comparevaluerows(std::span<const value> a, std::span<const value> b);

// Appends encoded rows to one run, through a buffer of about `buffer` bytes
// that is written to `file` whenever it fills, even inside a row (never,
// without a file: see append); a value of `buffer` bytes or more goes to the
// file straight from where it lies. Throws tempfileerror.
class runwriter {
 public:
  runwriter(std::shared_ptr<tempfile> file, size_t buffer);
  void add(row r);
  void add(std::span<const value> r);
  // Adds a row already encoded (as a rowsource hands it out), copied as it
  // is: a row of a quarter of `buffer` bytes or more goes to the file from
  // where it lies.
  void addencoded(std::string_view r);
  // Writes what is buffered; the run of every row added. `sorted`: they
  // were added in byte order without repeats.
  run finish(bool sorted);
  // Writes the rows that `part`, a writer without a file and a buffer that
  // never fills, holds, after those added here; `part` is left empty.
  void append(runwriter& part);
  // Bytes added so far (written or buffered).
  uint64_t bytes() const { return done_.bytes + buf_.size(); }

 private:
  template <class Row>
  void addrow(const Row& r);
  // Encodes the values of a long row from `k` on, as many as fill the
  // buffer (or one long value, written from where it lies); the next k.
  template <class Row>
  size_t putvalues(const Row& r, size_t k);
  void value1(value v);
  void endrow(idx width, uint64_t start);
  void flushbuffer();
  // Notes `n` bytes written to the file at `at` as part of the run.
  void extend(uint64_t at, uint64_t n);
  std::shared_ptr<tempfile> file_;
  size_t limit_;
  std::string buf_;
  run done_;
};

// The rows of a normalised store as one sorted run in `file`, encoded by up
// to `threads` threads.
run writesorted(const rowstore& rows, std::shared_ptr<tempfile> file, unsigned threads);

// A source of encoded rows in byte order, one at a time, for mergedrows.
class rowsource {
 public:
  virtual ~rowsource() = default;
  // The next row's encoding, whole, valid until the next call; false at
  // the end.
  virtual bool nextencoded(std::string_view& r) = 0;
  // What keeps the bytes of the row read last valid past the next call
  // while it is held.
  virtual std::shared_ptr<const void> holder() const = 0;
};

// Bytes read back from a run, from malloc: a block grows in place (a large
// one is moved by the system without a copy) and is never filled with zeros.
class runblock {
 public:
  explicit runblock(size_t n);
  ~runblock();
  runblock(const runblock&) = delete;
  runblock& operator=(const runblock&) = delete;
  // Makes the block `n` bytes long, keeping its first min(n, size()) bytes.
  void resize(size_t n);
  char* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  char* data_;
  size_t size_;
};

// Reads a run back, in about `block` bytes at a time (more for a row that
// is larger: as much as the row, grown in place up to the run's longest
// row's encoding, never past it). Each row is handed out
// cut to its first `keep` values; the values after them are passed over as
// they are read, never held, so that a row of millions of values costs a
// block when only its first few are wanted. Throws tempfileerror (a file
// that reads back short included).
class runreader : public rowsource {
 public:
  runreader(run r, size_t block, idx keep = ~idx{0});
  // The next row's values, cut to `keep`, valid until the next call; false
  // at the end.
  bool nextrow(std::vector<value>& values);
  // The next row's encoding, whole whatever `keep`.
  bool nextencoded(std::string_view& r) override;
  // The block the row read last lies in: while it is held, reading on
  // takes a fresh block instead of moving bytes within it.
  std::shared_ptr<const void> holder() const override { return buf_; }
  // Appends the next batch of rows (those of about one block) to `out`,
  // which then holds the block they point into; false at the end.
  bool nextbatch(rowstore& out);

 private:
  // Moves the unread bytes to the front of a block with room for more (at
  // least need_) and reads on; false when the run has nothing more.
  bool fill();
  // Appends the rows that lie whole in the block to values_ and ends_ (a
  // wide row's values handed to `out` a part at a time as they are decoded).
  void decodebatch(rowstore& out);
  // Passes over the values of the last row past its first keep_, as far as
  // the block goes; true once none is left.
  bool skiptail();
  run run_;
  size_t block_;
  idx keep_;
  uint64_t skipvalues_ = 0;  // values of the last row still to pass over
  uint64_t skipbytes_ = 0;   // bytes of the value being passed over
  idx extent_ = 0;           // the extent being read
  uint64_t inextent_ = 0;    // bytes of it read
  std::shared_ptr<runblock> buf_;
  size_t pos_ = 0, end_ = 0;  // unread bytes of buf_
  size_t need_ = 0;           // bytes the row at pos_ is known to take
  std::vector<value> values_;
  std::vector<idx> ends_;
};

// Reads a run back a number at a time and a value in pieces, holding no
// more than `block` bytes of it whatever the size of its rows. Throws
// tempfileerror (a file that reads back short included).
class runscanner {
 public:
  runscanner(run r, size_t block);
  // The next number of the encoding (a row's number of values, a value's
  // length); false at the end of the run.
  bool number(uint64_t& n);
  // The next at most `n` (> 0) bytes of the value being read: at least one,
  // valid until the next call.
  std::string_view take(uint64_t n);

 private:
  // Keeps the unread bytes and reads on so that at least `want` are
  // buffered, or all that is left.
  void fill(size_t want);
  run run_;
  std::string buf_;
  idx extent_ = 0;
  uint64_t inextent_ = 0;
  size_t pos_ = 0, end_ = 0;
};

// The rows of a normalised store, encoded one at a time, for mergedrows.
class storesource : public rowsource {
 public:
  explicit storesource(const rowstore& rows) : rows_(rows) {}
  bool nextencoded(std::string_view& r) override;
  // The encoding handed out last: while it is held, the next goes to a
  // fresh buffer.
  std::shared_ptr<const void> holder() const override { return buf_; }

 private:
  const rowstore& rows_;
  idx next_ = 0;
  std::shared_ptr<std::string> buf_;
};

// The first 8 bytes of an encoding of `r` whose byte order is the rows'
// order (each value's bytes, 0 and 1 escaped as 1 1 and 1 2, then a 0),
// zero-padded: rows with different prefixes compare as their prefixes do.
uint64_t rowprefix(std::span<const value> r);
// rowprefix of the row whose whole encoding is `r`.
uint64_t encodedprefix(std::string_view r);
// comparevaluerows of the rows whose whole encodings are `a` and `b`.
int compareencoded(std::string_view a, std::string_view b);

// The rows of several sources, each in byte order without repeats, merged
// in byte order, each distinct row once: a tree of losers, so that each row
// costs about log2(sources) comparisons, most of them of rowprefix alone.
// Rows are compared and handed on as their encodings, and decoded only
// when asked for as values, so that a row costs the bytes of its first
// values, not a view of each of its values.
class mergedrows {
 public:
  explicit mergedrows(std::vector<std::unique_ptr<rowsource>> sources);
  // The next row's encoding, valid until the next call; false at the end.
  bool next(std::string_view& row);
  // The next row's values, valid until the next call; false at the end.
  bool next(std::span<const value>& row);

 private:
  // Whether source a's row comes before source b's (an exhausted source
  // comes after every other).
  bool before(idx a, idx b) const;
  // Reads source s's next row and its prefix.
  void read(idx s);
  // Reads source s's next row and plays it up the tree from its leaf.
  void advance(idx s);
  std::vector<std::unique_ptr<rowsource>> sources_;
  std::vector<std::string_view> current_;  // each source's row, encoded
  std::vector<char> done_;
  std::vector<uint64_t> keys_;  // rowprefix of each source's row; all ones once done
  std::vector<idx> losers_;     // losers_[node] for the inner nodes 1..k-1
  idx winner_ = 0;
  bool started_ = false;
  // The row handed out last, to drop it from other sources: its encoding,
  // a copy, or for a long row in its source's bytes, kept by what holds
  // them.
  bool haslast_ = false;
  uint64_t lastkey_ = 0;
  std::string lastbytes_;
  std::string_view last_;
  std::shared_ptr<const void> lastholder_;
  std::vector<value> values_;  // the row handed out last as values
};

}  // namespace relrules
