#include "run.h"

#include <optional>

#include "eval.h"
#include "external.h"
#include "messages.h"
#include "rule.h"

namespace relrules {

void cataloguesink::begin(std::string name, std::vector<std::string> columns, bool cutoff,
                          idx rowshint, idx cellshint) {
  if (cutoff && errors_) putline(*errors_, warncutschema(name));
  cutoffs_.push_back(cutoff);
  current_ = table(std::move(name), std::move(columns));
  current_.rows().reserve(rowshint, cellshint);
}

void cataloguesink::addrows(std::span<const value> values, std::span<const idx> ends,
                            const std::shared_ptr<const void>& backing, std::string_view bytes) {
  current_.rows().addrows(values, ends, backing, bytes);
  keepwithinbudget();
}

void cataloguesink::addrows(const rowstore& rows) {
  current_.rows().addrows(rows);
  keepwithinbudget();
}

void cataloguesink::keepwithinbudget() {
  const idx runs = current_.runs().size();
  fitbudget(current_);
  if (current_.runs().size() != runs) tables_.spilled();
}

void cataloguesink::end(std::vector<int32_t> kinds) {
  current_.setsch(std::move(kinds));
  tables_.add(std::move(current_));
  current_ = table();
  if (output_) tables_.print(tables_.size() - 1, *output_);
}

namespace {

void rulephase(const std::vector<std::string>& rules, catalogue& tables, runio io) {
  for (idx j = 0; j + 1 < rules.size(); ++j) {
    const idx number = j + 1;
    const std::optional<rule> parsed = parse(rules[j]);
    putline(io.console, rules[j]);
    if (!parsed) {
      putline(io.errors, warnbadhead(number));
      continue;
    }
    evaluate(*parsed, number, tables, evalio{io.console, io.errors});
  }
}

}  // namespace

readresult readtables(std::shared_ptr<const std::string> database) {
  readresult r;
  cataloguesink sink(r.tables, nullptr, nullptr);
  readdatabase(std::move(database), sink);
  r.rules = sink.ruleslines();
  r.cutoff = sink.cutoffs();
  return r;
}

void run(const database& db, runio io) {
  catalogue tables;
  // Rows written out no longer need the file's pages: every page is let go
  // (those still in use are read again from the file when used).
  if (db.readpast) tables.onspill([&db] { db.readpast(0, db.bytes.size()); });
  cataloguesink sink(tables, &io.output, &io.errors);
  readdatabase(db, sink);
  rulephase(sink.ruleslines(), tables, io);
  io.console.put('\n');
  io.console.flush();
  for (idx i = 0; i < tables.size(); ++i) tables.print(i, io.output);
}

}  // namespace relrules
