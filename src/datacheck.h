// The database file as --check sees it: where the rule lines and relations
// are, the relations' columns and kinds, and the mistakes in the data.
//
// The file is split by the reader (reader.h), which hands each row with its
// line number; no row is stored.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "column.h"
#include "findings.h"
#include "idx.h"

namespace relrules {

// A blank as the checks see one beside a delimiter: a space or a tab.
inline bool isblank(char c) {
  return c == ' ' || c == '\t';
}

struct ruleline {
  std::string text;  // the line without its line end
  idx line;          // from 1
};

// What the check keeps of one column's values, whatever the number of rows:
// whether each is a number (decimal digits only, up to maxdigits of them)
// and, per length, the least and the greatest such number seen.
struct columnfacts {
  static constexpr idx maxdigits = 20;
  bool numbers = true;                                 // every value so far is a number
  std::array<std::string, maxdigits + 1> least, most;  // by length; empty when none seen

  void add(std::string_view v);
};

struct relationshape {
  std::string name;                 // without whitespace, as the reader keeps it
  columns cols;                     // as written, with kinds as a run reads them (table.h)
  std::vector<int32_t> extrakinds;  // the first row's kinds past the columns (table.h)
  idx line;                         // the line where its name begins
  std::vector<columnfacts> facts;   // one per column, from the values at its position
};

struct filelayout {
  std::vector<ruleline> rules;  // every rule line, the empty line ending the block excluded
  std::vector<relationshape> relations;
  std::vector<finding> findings;  // about the data, in file order
};

// Splits `bytes` into rule lines and relations and finds, per relation (and
// for the rules block), rows whose number of values differs from the number
// of columns, lines of blanks, rows that look like a schema line, values with
// a blank at either end or with double quotes, lines ending in a carriage
// return and lines holding NUL bytes: each once, at its first line, with a
// count. Also a byte-order mark at the start, a relation without rows and a
// schema line ending in ",)". Linear in the size of `bytes`.
filelayout checkdata(std::string_view bytes);

}  // namespace relrules
