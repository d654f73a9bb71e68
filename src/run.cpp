/*
 * Carries a database through reading, rules and a final listing. The reader pushes relations into
 * the sink one at a time: begin opens a table, the add calls fill it within the budget, and end
 * moves it into the catalogue and, given an output, prints it. Rules then run in file order
 * against that same catalogue, so a later rule sees what earlier ones derived. Observers are
 * called along the way, and work done only for them is skipped when none asks for it.
 */
#include "run.h"

#include <algorithm>
#include <optional>

#include "budget.h"
#include "eval.h"
#include "external.h"
#include "messages.h"
#include "rule.h"

namespace relrules {

// Parses the lines only to collect the relation names their atoms use, which end() looks up to
// decide what to gather. A line that does not parse adds no names here; rulephase parses it again
// and warns.
void cataloguesink::rules(std::vector<std::string> lines) {
  rules_ = std::move(lines);
  for (const std::string& line : rules_)
    if (const std::optional<rule> r = parse(line))
      for (const atom& a : r->atoms) readbyrules_.insert(a.name);
}

void cataloguesink::begin(std::string name, std::vector<std::string> columns, bool cutoff,
                          idx rowshint, idx cellshint) {
  if (cutoff && errors_) putline(*errors_, warncutschema(name));
  cutoffs_.push_back(cutoff);
  current_ = table(std::move(name), columns, {});
  current_.rows().reserve(rowshint, cellshint);
}

void cataloguesink::addrows(std::span<const value> values, std::span<const idx> ends,
                            const std::shared_ptr<const void>& backing, std::string_view bytes) {
  current_.rows().addrows(values, ends, backing, bytes);
  keepwithinbudget();
  if (observers_ && !observers_->empty()) {
    file_ = bytes;
    rowsread_ += ends.size();
    noteread(values.empty() ? value() : values.back());
  }
}

void cataloguesink::addrows(const rowstore& rows) {
  current_.rows().addrows(rows);
  keepwithinbudget();
  noterows(std::span<const rowstore>(&rows, 1));
}

// Adds up the bytes of the current rows and of all pieces before copying anything. Over the limit,
// the pieces go in singly, so the budget is checked after each one rather than once at the end.
void cataloguesink::addpieces(std::span<const rowstore> pieces, unsigned threads) {
  uint64_t bytes = residentbytes(current_.rows());
  for (const rowstore& p : pieces) bytes += residentbytes(p);
  if (bytes > residentlimit(tables_.settings())) {  // may be written out midway
    for (const rowstore& p : pieces) addrows(p);
    return;
  }
  current_.rows().addrows(pieces, threads);
  keepwithinbudget();
  noterows(pieces);
}

void cataloguesink::noterows(std::span<const rowstore> pieces) {
  if (!observers_ || observers_->empty()) return;
  // The last piece may be empty, so the last one that has rows is kept: its final value marks how
  // far reading has got.
  const rowstore* last = nullptr;
  for (const rowstore& p : pieces) {
    rowsread_ += p.size();
    if (p.size() > 0) last = &p;
  }
  if (!last) return;
  const row r = last->at(last->size() - 1);
  noteread(r.empty() ? value() : r.back().view());
}

// A value at offset 90 with 5 bytes puts progress at 95. Empty values and those stored outside the
// file leave the count as it was, and the maximum keeps it from going back.
void cataloguesink::noteread(value last) {
  const char* const from = file_.data();
  if (!last.empty() && last.data() >= from && last.data() < from + file_.size())
    bytesread_ = std::max<uint64_t>(bytesread_, last.data() + last.size() - from);
  for (runobserver* o : *observers_) o->reading(bytesread_, file_.size(), rowsread_);
}

void cataloguesink::keepwithinbudget() {
  if (current_.rows().filling()) return;  // rows are written out whole
  // A changed number of runs is how the sink learns that fitbudget wrote rows out; only then is
  // the catalogue told.
  const idx runs = current_.runs().size();
  fitbudget(current_, tables_.settings());
  if (current_.runs().size() != runs) tables_.spilled();
}

void cataloguesink::end(std::vector<int32_t> kinds) {
  current_.setkinds(std::move(kinds));
  // The table is moved away, so its kinds are set first and a fresh one takes its place for the
  // next relation.
  tables_.add(std::move(current_));
  current_ = table();
  if (!output_) return;
  // A relation that rules read is sorted with its bytes gathered; the
  // file's bytes of its rows then go back before it is printed.
  const idx i = tables_.size() - 1;
  if (unused_ && readbyrules_.contains(tables_[i].name())) tables_.gather(i);
  if (unused_ && !tables_[i].rows().holds(filestorage_)) unused_(rowsfrom_, rowsto_);
  tables_.print(i, *output_);
}

namespace {

bool wantsrows(const std::vector<runobserver*>& observers) {
  for (const runobserver* o : observers)
    if (o->wantsrows()) return true;
  return false;
}

// Hands each step's counts to the observers that want them.
class stepfanout : public stepobserver {
 public:
  explicit stepfanout(const std::vector<runobserver*>& observers) {
    for (runobserver* o : observers)
      if (o->wantssteps()) wanting_.push_back(o);
  }
  bool empty() const { return wanting_.empty(); }
  void stepdone(const plan& p, const stepcounts& counts) override {
    for (runobserver* o : wanting_) o->stepdone(p, counts);
  }

 private:
  std::vector<runobserver*> wanting_;
};

// The relation rule `r` makes or adds to, and how many rows it has, with
// repeats removed (counted only when `count`). Run before the rule, it gives
// the state the rule starts from.
ruleoutcome target(const rule& r, catalogue& tables, bool count) {
  ruleoutcome o;
  o.parsed = true;
  o.head = r.headname;
  const std::vector<idx>& held = tables.positions(r.headname);
  if (held.empty()) return o;
  // Positions count from 0 and outcomes from 1, leaving 0 for no relation. With several of one
  // name the last counts: positions 0 and 3 give 4.
  o.relation = held.back() + 1;
  if (count) o.rows = tables.distinctrows(held.back());
  return o;
}

// Evaluates one rule and tells the observers about it.
void observedrule(const std::string& line, const rule& r, idx number, catalogue& tables, runio io) {
  const bool count = wantsrows(io.observers);
  // Taken before evaluate, which may add rows to this very relation. The second count comes after
  // ruleevaluated, so its cost falls outside the evaluation observers are told of.
  const ruleoutcome before = target(r, tables, count);
  stepfanout steps(io.observers);
  evaluate(r, number, tables, evalio{io.console, io.errors, steps.empty() ? nullptr : &steps});
  for (runobserver* o : io.observers) o->ruleevaluated(number);
  ruleoutcome after = target(r, tables, count);
  after.number = number;
  after.text = line;
  after.added = before.relation != 0;
  after.rowsbefore = before.rows;
  for (runobserver* o : io.observers) o->ruleend(after);
}

void rulephase(const std::vector<std::string>& rules, catalogue& tables, runio io) {
  // The block's closing empty entry is no rule: four entries make rules 1 to 3. An empty block
  // gives 0, and the loop does not run.
  const idx count = rules.empty() ? 0 : rules.size() - 1;
  for (idx j = 0; j + 1 < rules.size(); ++j) {
    const idx number = j + 1;
    for (runobserver* o : io.observers) o->rulebegin(number, count, rules[j]);
    const std::optional<rule> parsed = parse(rules[j]);
    putline(io.console, rules[j]);
    if (!parsed) {
      putline(io.errors, warnbadhead(number));
      // A skipped rule still gets ruleevaluated and ruleend, so each rulebegin is matched.
      for (runobserver* o : io.observers) o->ruleevaluated(number);
      ruleoutcome skipped;
      skipped.number = number;
      skipped.text = rules[j];
      for (runobserver* o : io.observers) o->ruleend(skipped);
      continue;
    }
    if (io.observers.empty())
      evaluate(*parsed, number, tables, evalio{io.console, io.errors});
    else
      observedrule(rules[j], *parsed, number, tables, io);
  }
}

}  // namespace

readresult readtables(std::shared_ptr<const std::string> database, const options& settings) {
  readresult r{{}, catalogue(settings), {}};
  // Without an output nothing is gathered or printed, and without an error sink cut-off schemas
  // are only recorded.
  cataloguesink sink(r.tables, nullptr, nullptr);
  readdatabase(std::move(database), sink, readthreads(settings));
  r.rules = sink.ruleslines();
  r.cutoff = sink.cutoffs();
  return r;
}

void run(const database& db, const options& settings, runio io) {
  catalogue tables(settings);
  // Rows written out no longer need the file's pages: every page is let go
  // (those still in use are read again from the file when used).
  if (db.readpast) tables.onspill([&db] { db.readpast(0, db.bytes.size()); });
  cataloguesink sink(tables, &io.output, &io.errors, &io.observers);
  // Must come before reading, since end() consults it for each relation.
  sink.giveback(db);
  readdatabase(db, sink, readthreads(settings));
  rulephase(sink.ruleslines(), tables, io);
  io.console.put('\n');
  io.console.flush();
  // Lists the whole catalogue, so relations already printed while reading appear again, now with
  // any rows that rules added.
  for (idx i = 0; i < tables.size(); ++i) {
    for (runobserver* o : io.observers) o->listing(i + 1, tables.size());
    tables.print(i, io.output);
  }
  for (runobserver* o : io.observers) o->finished(tables.size());
}

}  // namespace relrules
