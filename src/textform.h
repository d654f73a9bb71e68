// The text form of a relation in the output file.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "column.h"
#include "rowstore.h"
#include "writer.h"

namespace relrules {

// Writes the header "name(c1,c2)" of `header` (with no columns, "name(" and
// no line end), one line per row of `rows` in their order (a value at
// position j between single quotes when column j's kind > 0, past the header
// when extrakinds[j - header.size()] > 0, bare otherwise or past both; ","
// between values) and one empty line. Bytes are written as stored: nothing
// is escaped. Many rows are formatted by up to `threads` threads.
void writerelation(writer& out, const std::string& name, const columns& header,
                   const std::vector<int32_t>& extrakinds, const rowstore& rows, unsigned threads);

// The same text in three steps, for rows that arrive one at a time: the
// header; each row (its values quoted as above); the empty line that ends
// the relation.
void writeheader(writer& out, const std::string& name, const columns& header);
void writerow(writer& out, std::span<const value> values, const columns& header,
              const std::vector<int32_t>& extrakinds);
inline void writeend(writer& out) {
  out.put('\n');
}

}  // namespace relrules
