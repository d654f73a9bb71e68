// One whole run over a database: the reading phase, the rule phase and the
// final listing. The caller owns the files; run only writes to the three
// sinks and fails on its own only when temporary files fail.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "catalogue.h"
#include "eval.h"
#include "reader.h"
#include "writer.h"

namespace relrules {

// What a rule did to the catalogue, as the run sees it from outside.
struct ruleoutcome {
  idx number = 0;         // counted from 1; also its line in the file
  std::string_view text;  // the rule line as read
  std::string_view head;  // the head's relation name (empty when not parsed)
  bool parsed = false;    // false: skipped for want of a head
  idx relation = 0;       // position (from 1) of the relation it made or added to; 0: none
  bool added = false;     // its head names a relation read or made before: its rows
                          // went there (unless the column counts differ, with a warning)
  idx rows = 0;           // rows of that relation after the rule, repeats removed
  idx rowsbefore = 0;     // the same before the rule (0 for a new relation)
};

// Told how a run goes, for --progress and --profile; every call comes from
// the thread that called run(). Counting a relation's rows (ruleoutcome::rows)
// costs a sort or a pass over its runs, so run() does it only when an
// observer asks (wantsrows).
class runobserver : public stepobserver {
 public:
  virtual bool wantsrows() const { return false; }
  // An observer that wants each step's counts (stepdone, called between
  // rulebegin and ruleevaluated) returns true; timing and counting the steps
  // is done only then.
  virtual bool wantssteps() const { return false; }
  void stepdone(const plan& /*p*/, const stepcounts& /*counts*/) override {}
  // The reading phase: `done` of the file's `total` bytes, `rows` rows so far.
  virtual void reading(uint64_t /*done*/, uint64_t /*total*/, uint64_t /*rows*/) {}
  // Rule `number` of `count` starts.
  virtual void rulebegin(idx /*number*/, idx /*count*/, std::string_view /*text*/) {}
  // The rule's evaluation is over (the rows are counted after this).
  virtual void ruleevaluated(idx /*number*/) {}
  virtual void ruleend(const ruleoutcome& /*outcome*/) {}
  // The final listing: relation `done` of `total` is about to be printed.
  virtual void listing(idx /*done*/, idx /*total*/) {}
  // The run reached its end: `relations` relations were listed.
  virtual void finished(idx /*relations*/) {}
};

struct runio {
  writer& output;                            // the output file: relations, flushed after each one
  writer& console;                           // standard output: rule echo and diagnostics, per line
  writer& errors;                            // standard error: warnings, per line
  std::vector<runobserver*> observers = {};  // told of each phase and rule
};

// Stores every relation read into a catalogue, keeps the rules block, and,
// when given an output, prints each relation there as soon as it is complete.
// A schema line cut off by the end of the file gets a warning on `errors`.
class cataloguesink : public relationsink {
 public:
  cataloguesink(catalogue& tables, writer* output, writer* errors,
                const std::vector<runobserver*>* observers = nullptr)
      : tables_(tables), output_(output), errors_(errors), observers_(observers) {}

  void rules(std::vector<std::string> lines) override;
  void begin(std::string name, std::vector<std::string> columns, bool cutoff, idx rowshint,
             idx cellshint) override;
  void addrows(std::span<const value> values, std::span<const idx> ends,
               const std::shared_ptr<const void>& backing, std::string_view bytes) override;
  void addrows(const rowstore& rows) override;
  // The pieces' cells copied by up to `threads` threads at once while the
  // relation stays within its share of the budget with all of them; else
  // one piece at a time, as addrows.
  void addpieces(std::span<const rowstore> pieces, unsigned threads) override;
  void rowbytes(idx from, idx to) override {
    rowsfrom_ = from;
    rowsto_ = to;
  }
  void end(std::vector<int32_t> kinds) override;
  // When `db` can give back bytes (db.unused), each relation from now on
  // that a rule reads is sorted with its bytes gathered (catalogue::gather)
  // before it is printed: the rules then read them in order. When a
  // relation's rows no longer point into db's storage once sorted, db.unused
  // is told of the bytes they were read from, before the relation is
  // printed.
  void giveback(const database& db) {
    unused_ = db.unused;
    filestorage_ = db.owner.get();
  }

  // The rules block as read.
  const std::vector<std::string>& ruleslines() const { return rules_; }
  // Per relation, in catalogue order: whether its schema line was cut off.
  const std::vector<bool>& cutoffs() const { return cutoffs_; }

 private:
  // Keeps the relation being read within its share of the budget.
  void keepwithinbudget();
  // Tells the observers of the rows of `pieces`, just added.
  void noterows(std::span<const rowstore> pieces);
  // Tells the observers how far reading has got: up to the value `last`
  // (when it points into the file's bytes).
  void noteread(value last);

  catalogue& tables_;
  writer* output_;
  writer* errors_;
  std::vector<std::string> rules_;
  std::vector<bool> cutoffs_;
  table current_;  // the relation being read
  const std::vector<runobserver*>* observers_;
  std::string_view file_;                 // the file's bytes, once rows come
  std::function<void(idx, idx)> unused_;  // see giveback
  const void* filestorage_ = nullptr;
  std::unordered_set<std::string> readbyrules_;  // the names of the rules' atoms
  idx rowsfrom_ = 0, rowsto_ = 0;  // where the current relation's rows lie in the file
  uint64_t rowsread_ = 0;
  uint64_t bytesread_ = 0;
};

// What the reading phase alone makes of a database with `settings`, without
// printing.
struct readresult {
  std::vector<std::string> rules;  // the rules block, its closing empty entry included
  catalogue tables;                // every relation, in file order, rows as read
  std::vector<bool> cutoff;        // per relation: its schema line was cut off
};
readresult readtables(std::shared_ptr<const std::string> database, const options& settings);

// Processes `db` (the complete bytes of the database file) with `settings`
// (threads, budget, temporary files). Rows past the memory budget go to
// temporary files; a failure of those throws tempfileerror (tempfile.h),
// after which `io.output` holds every relation printed completely and
// possibly part of one more (see writer::complete).
void run(const database& db, const options& settings, runio io);
inline void run(std::shared_ptr<const std::string> bytes, const options& settings,
                const runio& io) {
  const std::string_view view(*bytes);
  run(database{std::move(bytes), view, nullptr, nullptr}, settings, io);
}

}  // namespace relrules
