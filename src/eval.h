// Rule evaluation: turns a parsed rule into a derived relation and stores it.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "rule.h"
#include "table.h"
#include "writer.h"

namespace relrules {

// The run's relations in list order, with an index by name. Relations are
// only ever appended; a relation's position never changes.
class tablelist {
 public:
  void add(table t);
  size_t size() const { return tables_.size(); }
  table& operator[](size_t i) { return tables_[i]; }
  const table& operator[](size_t i) const { return tables_[i]; }
  table& back() { return tables_.back(); }
  // Positions of the relations named `name`, ascending; empty when none.
  const std::vector<size_t>& positions(const std::string& name) const;

 private:
  std::vector<table> tables_;
  std::unordered_map<std::string, std::vector<size_t>> byname_;
};

// Where an evaluation writes: diagnostic lines to `console` (flushed after
// each line), warnings to `errors`.
struct evalio {
  writer& console;
  writer& errors;
};

// Evaluates rule `r` (number `rulenumber`, counted from 1) against `tables`:
// builds the intermediate relations (constant and condition selections per
// atom, "temp" relations for conditions no atom takes up, head projections),
// joins them left to right, names the result after the head and appends it,
// or adds its rows to the last held relation of that name.
void evaluate(const rule& r, long rulenumber, tablelist& tables, evalio io);

}  // namespace relrules
