// The run's catalogue of relations: every relation read from the database
// file, in file order, then every derived one, in the order the rules made
// them, with an index by name.
//
// Relations are only ever appended and never renamed or reordered. The
// catalogue hands out read-only relations; the two changes a run makes to a
// held relation, adding rows and normalising its rows for printing, go
// through it, so the index by name cannot go stale. The rows it holds in
// memory stay within the budget's share (budget.h): past it, the largest
// relations' rows are written out to temporary files.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "keyindex.h"
#include "options.h"
#include "plan.h"
#include "table.h"
#include "writer.h"

namespace relrules {

class catalogue : public schemas {
 public:
  // An empty catalogue for a run with `settings` (budget, temporary
  // directory, threads), which every operation on its relations uses.
  explicit catalogue(options settings);
  const options& settings() const { return settings_; }

  // Appends `t`; `rule` is the rule that derived it, 0 for one read.
  void add(table t, idx rule = 0);
  idx size() const { return tables_.size(); }
  const table& operator[](idx i) const { return tables_[i]; }
  // Positions of the relations named `name`, ascending; empty when none.
  const std::vector<idx>& positions(const std::string& name) const override;
  columns columnsat(idx i) const override { return tables_[i].header(); }
  idx widthat(idx i) const override { return tables_[i].width(); }
  // Column k: relation i's column at picked[k] as a selection of it has it
  // (relops.h); past the header, an empty name and the kind that values at
  // that position print with (table.h), so that a plan's columns are those
  // of the relations its steps make.
  columns pickedcolumns(idx i, const std::vector<idx>& picked) const override {
    return tables_[i].picked(picked);
  }
  idx derivedby(idx i) const override { return derivedby_[i]; }

  // Appends every row of `rows` to relation `i`, by position; relation i
  // keeps its name, columns and kinds.
  void addrows(idx i, const table& rows);
  // Writes relation `i` in its text form (sorting its rows and dropping
  // repeats in place) and flushes `out`. A relation unchanged since it was
  // last printed to `out` is copied from what `out` holds, when it can
  // read that back, instead of being formatted again.
  void print(idx i, writer& out);
  // Sorts relation `i`'s rows in memory in place, as print does, their
  // bytes gathered from the settings' gatherfrom on (see normalise); rows in
  // temporary files stay there.
  void gather(idx i);
  // The number of rows print(i) writes: sorts relation `i`'s rows in memory
  // in place (as print does) or counts them through a merge of its runs.
  idx distinctrows(idx i);

  // The indexes that joins keep of its relations; the catalogue drops a
  // relation's whenever its rows change (added, put in order, written out).
  keycache& keys() { return keys_; }

  // Called after rows are written out to temporary files (to let go of
  // pages of the database file that they pointed into, say).
  void onspill(std::function<void()> f) { onspill_ = std::move(f); }
  void spilled() const {
    if (onspill_) onspill_();
  }

 private:
  // Where a relation's text lies in the writer that printed it.
  struct printedtext {
    const writer* out = nullptr;  // none: not printed since its last change
    uint64_t from = 0, to = 0;
  };

  // Writes out the rows of the relations with the most rows in memory until
  // all of them together fit cataloguelimit (budget.h); `changed` is the relation
  // whose rows changed since the last call.
  void keepwithinbudget(idx changed);

  options settings_;
  keycache keys_;
  std::vector<table> tables_;
  std::vector<idx> derivedby_;      // per relation: the rule that derived it, 0 when read
  std::vector<uint64_t> resident_;  // per relation: residentbytes of its rows when last seen
  uint64_t residenttotal_ = 0;
  std::function<void()> onspill_;
  std::vector<printedtext> printed_;
  std::unordered_map<std::string, std::vector<idx>> byname_;
};

}  // namespace relrules
