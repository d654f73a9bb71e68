/*
 * Holds a run's relations by index and keeps their rows in memory within the catalogue's share of
 * the budget. Parallel vectors carry each table's rule, printed range and resident bytes, so an
 * index means the same in all of them. Methods that change, reorder or print a table's rows first
 * drop its entry in keys_.
 */
#include "catalogue.h"

#include <algorithm>

#include "budget.h"
#include "external.h"
#include "sort.h"

namespace relrules {

// The kept indexes take at most a sixteenth of the budget.
catalogue::catalogue(options settings)
    : settings_(std::move(settings)), keys_(residentlimit(settings_) / 2) {}

void catalogue::add(table t, idx rule) {
  // The size before the push is the new table's index, and the name is read before t is moved
  // from. Tables sharing a name are listed in order of adding.
  byname_[t.name()].push_back(tables_.size());
  tables_.push_back(std::move(t));
  derivedby_.push_back(rule);
  printed_.emplace_back();
  resident_.push_back(0);
  keepwithinbudget(tables_.size() - 1);
}

void catalogue::addrows(idx i, const table& rows) {
  keys_.drop(i);
  tables_[i].addrows(rows);
  // The text printed earlier no longer matches the rows, so print must not copy it back.
  printed_[i] = {};
  fitbudget(tables_[i], settings_);
  keepwithinbudget(i);
}

void catalogue::keepwithinbudget(idx changed) {
  residenttotal_ -= resident_[changed];
  resident_[changed] = residentbytes(tables_[changed].rows());
  residenttotal_ += resident_[changed];
  // Each pass zeroes the largest entry, so the loop ends. With a 32K limit, tables of 20K, 10K and
  // 8K lose only the 20K one, leaving 18K.
  while (residenttotal_ > cataloguelimit(settings_)) {
    const idx largest =
        static_cast<idx>(std::max_element(resident_.begin(), resident_.end()) - resident_.begin());
    keys_.drop(largest);
    spillrows(tables_[largest], settings_);
    residenttotal_ -= resident_[largest];
    resident_[largest] = 0;
    spilled();
  }
}

const std::vector<idx>& catalogue::positions(const std::string& name) const {
  static const std::vector<idx> none;
  auto it = byname_.find(name);
  return it == byname_.end() ? none : it->second;
}

void catalogue::print(idx i, writer& out) {
  const printedtext& last = printed_[i];
  // Copying back needs the same writer as last time; if it fails, the relation is printed afresh
  // and its new range recorded.
  if (last.out == &out && out.copyback(last.from, last.to - last.from)) {
    out.flush();
    out.markcomplete();
    return;
  }
  const uint64_t from = out.position();
  keys_.drop(i);
  tables_[i].print(out, settings_);
  out.rest();  // rules may run before the next relation is printed
  out.markcomplete();
  printed_[i] = {&out, from, out.position()};
}

void catalogue::gather(idx i) {
  table& t = tables_[i];
  if (t.spilled()) return;
  keys_.drop(i);
  normalise(t.rows(), settings_.threads, settings_.gatherfrom);
}

idx catalogue::distinctrows(idx i) {
  table& t = tables_[i];
  keys_.drop(i);
  if (t.spilled()) return countspilled(t, settings_);
  // Counting relies on normalise having removed duplicate rows.
  normalise(t.rows(), settings_.threads);
  return t.rowcount();
}

}  // namespace relrules
