// One whole run over a database: the reading phase, the rule phase and the
// final listing. The caller owns the files; run only writes to the three
// sinks and fails on its own only when temporary files fail.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "catalogue.h"
#include "reader.h"
#include "writer.h"

namespace relrules {

struct runio {
  writer& output;   // the output file: relations, flushed after each one
  writer& console;  // standard output: rule echo and diagnostics, per line
  writer& errors;   // standard error: warnings, per line
};

// Stores every relation read into a catalogue, keeps the rules block, and,
// when given an output, prints each relation there as soon as it is complete.
// A schema line cut off by the end of the file gets a warning on `errors`.
class cataloguesink : public relationsink {
 public:
  cataloguesink(catalogue& tables, writer* output, writer* errors)
      : tables_(tables), output_(output), errors_(errors) {}

  void rules(std::vector<std::string> lines) override { rules_ = std::move(lines); }
  void begin(std::string name, std::vector<std::string> columns, bool cutoff, idx rowshint,
             idx cellshint) override;
  void addrows(std::span<const value> values, std::span<const idx> ends,
               const std::shared_ptr<const void>& backing, std::string_view bytes) override;
  void addrows(const rowstore& rows) override;
  void end(std::vector<int32_t> kinds) override;

  // The rules block as read.
  const std::vector<std::string>& ruleslines() const { return rules_; }
  // Per relation, in catalogue order: whether its schema line was cut off.
  const std::vector<bool>& cutoffs() const { return cutoffs_; }

 private:
  // Keeps the relation being read within its share of the budget.
  void keepwithinbudget();

  catalogue& tables_;
  writer* output_;
  writer* errors_;
  std::vector<std::string> rules_;
  std::vector<bool> cutoffs_;
  table current_;  // the relation being read
};

// What the reading phase alone makes of a database, without printing.
struct readresult {
  std::vector<std::string> rules;  // the rules block, its closing empty entry included
  catalogue tables;                // every relation, in file order, rows as read
  std::vector<bool> cutoff;        // per relation: its schema line was cut off
};
readresult readtables(std::shared_ptr<const std::string> database);

// Processes `db` (the complete bytes of the database file). Rows past the
// memory budget go to temporary files; a failure of those throws
// tempfileerror (tempfile.h), after which `io.output` holds every relation
// printed completely and possibly part of one more (see writer::complete).
void run(const database& db, runio io);
inline void run(std::shared_ptr<const std::string> bytes, const runio& io) {
  const std::string_view view(*bytes);
  run(database{std::move(bytes), view, nullptr}, io);
}

}  // namespace relrules
