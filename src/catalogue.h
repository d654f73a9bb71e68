// The run's catalogue of relations: every relation read from the database
// file, in file order, then every derived one, in the order the rules made
// them, with an index by name.
//
// Relations are only ever appended and never renamed or reordered. The
// catalogue hands out read-only relations; the two changes a run makes to a
// held relation, adding rows and normalising its rows for printing, go
// through it, so the index by name cannot go stale.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "table.h"
#include "writer.h"

namespace relrules {

class catalogue {
 public:
  void add(table t);
  idx size() const { return tables_.size(); }
  const table& operator[](idx i) const { return tables_[i]; }
  // Positions of the relations named `name`, ascending; empty when none.
  const std::vector<idx>& positions(const std::string& name) const;

  // Appends every row of `rows` to relation `i`, by position; relation i
  // keeps its name, columns and kinds.
  void addrows(idx i, const table& rows) {
    tables_[i].addrows(rows);
    printed_[i] = {};
  }
  // Writes relation `i` in its text form (sorting its rows and dropping
  // repeats in place) and flushes `out`. A relation unchanged since it was
  // last printed to `out` is copied from what `out` holds, when it can
  // read that back, instead of being formatted again.
  void print(idx i, writer& out);

 private:
  // Where a relation's text lies in the writer that printed it.
  struct printedtext {
    const writer* out = nullptr;  // none: not printed since its last change
    uint64_t from = 0, to = 0;
  };

  std::vector<table> tables_;
  std::vector<printedtext> printed_;
  std::unordered_map<std::string, std::vector<idx>> byname_;
};

}  // namespace relrules
