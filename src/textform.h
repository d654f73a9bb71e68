// The text form of a relation in the output file.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "rowstore.h"
#include "writer.h"

namespace relrules {

// Writes the header "name(c1,c2)" (with no columns, "name(" and no line end),
// one line per row of `rows` in their order (a value at position j between
// single quotes when kinds[j] > 0, bare otherwise or when kinds has no entry
// j; "," between values) and one empty line. Bytes are written as stored:
// nothing is escaped. Many rows are formatted by up to `threads` threads.
void writerelation(writer& out, const std::string& name, const std::vector<std::string>& columns,
                   const std::vector<int32_t>& kinds, const rowstore& rows, unsigned threads);

// The same text in three steps, for rows that arrive one at a time: the
// header; each row (a value at position j quoted when kinds[j] > 0); the
// empty line that ends the relation.
void writeheader(writer& out, const std::string& name, const std::vector<std::string>& columns);
void writerow(writer& out, std::span<const value> values, const std::vector<int32_t>& kinds);
inline void writeend(writer& out) {
  out.put('\n');
}

}  // namespace relrules
