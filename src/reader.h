// Readers of the database file: the rules block, schema lines and rows.
//
// The file is read into memory once; `source` walks over it one character at
// a time with the semantics of a formatted character read from a stream:
// `next` skips whitespace first while `skipws` is set, leaves `ch` unchanged
// and sets `eof` when no character is left, and fails for good after that.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "table.h"

namespace relrules {

struct source {
  explicit source(std::shared_ptr<const std::string> bytes) : data(std::move(bytes)) {}

  // Reads one character into `ch`; false (and `ch` unchanged) at the end.
  bool next();

  std::shared_ptr<const std::string> data;  // the whole file; values point into it
  size_t pos = 0;                           // next character to read
  bool eof = false;
  bool skipws = true;
  char ch = 0;  // the character last read
};

// Appends the lines of the rules block to `rules`, up to and including the
// empty line that ends it. A block cut off by the end of the file keeps its
// last line and still ends with exactly one empty entry.
void preread(source& in, std::vector<std::string>& rules);

// Reads a schema line starting at `in.ch` (the first character of the name):
// the name without any whitespace, then the column names up to ")" or a line
// end after ",". If the file ends before the list is closed, `cutoff` is set
// and the relation keeps what was read (a non-empty partial column included).
table readschema(source& in, bool& cutoff);

// Reads the rows of `t` up to an empty line or the end of the file, and sets
// its kinds from the first row (1 for a value ended by a quote, else 0).
// Values are views into `in.data`, which `t` holds on to.
void readtable(source& in, table& t);

}  // namespace relrules
