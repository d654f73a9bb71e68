// The database file as --check sees it: where the rule lines and relations
// are, the relations' columns and kinds, and the mistakes in the data.
//
// The file is split by the reader (reader.h), which hands each row with its
// line number; no row is stored.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "findings.h"
#include "idx.h"

namespace relrules {

struct ruleline {
  std::string text;  // the line without its line end
  idx line;          // from 1
};

struct relationshape {
  std::string name;                  // without whitespace, as the reader keeps it
  std::vector<std::string> columns;  // as written
  std::vector<int32_t> kinds;        // its first row's kinds, one per value of that row
  idx line;                          // the line where its name begins
};

struct filelayout {
  std::vector<ruleline> rules;  // every rule line, the empty line ending the block excluded
  std::vector<relationshape> relations;
  std::vector<finding> findings;  // about the data, in file order
};

// Splits `bytes` into rule lines and relations and finds, per relation (and
// for the rules block), rows whose number of values differs from the number
// of columns, rows that look like a schema line, lines ending in a carriage
// return and lines holding NUL bytes: each once, at its first line, with a
// count. Also a byte-order mark at the start. Linear in the size of `bytes`.
filelayout checkdata(std::string_view bytes);

}  // namespace relrules
