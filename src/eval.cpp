#include "eval.h"

#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "join.h"
#include "messages.h"

namespace relrules {

void tablelist::add(table t) {
  byname_[t.name()].push_back(tables_.size());
  tables_.push_back(std::move(t));
}

const std::vector<size_t>& tablelist::positions(const std::string& name) const {
  static const std::vector<size_t> none;
  auto it = byname_.find(name);
  return it == byname_.end() ? none : it->second;
}

namespace {

void line(writer& w, std::string_view text) {
  w.put(text);
  w.put('\n');
  w.flush();
}

void diagnostic(writer& console, size_t k, size_t w, size_t z, const rule& r) {
  std::string s = "k: " + std::to_string(k) + " w: " + std::to_string(w) +
                  " z: " + std::to_string(z) + " nm[z]: ";
  s += r.nm[z];
  s += " sch[w]: ";
  s += r.args[w];
  line(console, s);
}

struct condparts {
  std::string variable;  // character 0, as a one-character string
  char op;               // character 1; '\0' when missing (passes every row)
  std::string value;     // characters from 2 on
};

condparts splitcond(const std::string& c) {
  return {c.substr(0, 1), c.size() > 1 ? c[1] : '\0', c.size() > 2 ? c.substr(2) : std::string()};
}

class evaluation {
 public:
  evaluation(const rule& r, long number, tablelist& tables, evalio io)
      : r_(r), number_(number), tables_(tables), io_(io) {}

  void run() {
    for (size_t k = 0; k < r_.atoms.size(); ++k) selectatom(k);
    addtemps();
    for (size_t n = 0; n < r_.atoms.size(); ++n) projecthead(n);
    table derived = joinall();
    derived.change_name(r_.headname);
    merge(std::move(derived));
  }

 private:
  // Argument text -> its indexes in `args` within one atom, ascending.
  using positionmap = std::unordered_map<std::string_view, std::vector<size_t>>;

  size_t begin(size_t k) const { return static_cast<size_t>(r_.bounds[k]); }
  size_t end(size_t k) const { return static_cast<size_t>(r_.bounds[k + 1]); }

  positionmap argpositions(size_t k) const {
    positionmap at;
    for (size_t i = begin(k); i < end(k); ++i) at[r_.args[i]].push_back(i);
    return at;
  }

  // Steps for atom k: its constants' selections, then its conditions'.
  void selectatom(size_t k) {
    const std::vector<size_t>& found = tables_.positions(r_.atoms[k]);
    const table* source = found.empty() ? nullptr : &tables_[found.back()];
    if (!source) line(io_.errors, warnnorelation(number_, r_.atoms[k]));
    const size_t b = begin(k), e = end(k);

    std::vector<int> constcols;
    for (size_t i = b; i < e; ++i)
      if (r_.argkind[i] == 1) constcols.push_back(static_cast<int>(i - b));
    for (size_t i = b; i < e; ++i)
      if (r_.argkind[i] == 0)
        operands_.push_back(
            source ? source->select('=', r_.args[i], static_cast<int>(i - b), constcols) : table());

    const positionmap at = argpositions(k);
    for (const std::string& c : r_.conds) {
      const condparts parts = splitcond(c);
      auto hit = at.find(parts.variable);
      if (hit == at.end()) continue;
      for (size_t i : hit->second) {
        if (r_.argkind[i] != 1) continue;
        std::vector<int> condcols;
        for (size_t w = b; w < e; ++w)
          for (size_t z = 0; z < r_.nm.size(); ++z) {
            diagnostic(io_.console, k, w, z, r_);
            if (r_.nm[z] == r_.args[w]) condcols.push_back(static_cast<int>(w - b));
          }
        operands_.push_back(
            source ? source->select(parts.op, parts.value, static_cast<int>(i - b), condcols)
                   : table());
        usedconds_.insert(c);
        line(io_.console, "idebejkell");
      }
    }
  }

  // One-row relation for each condition that no selection applied.
  void addtemps() {
    for (const std::string& c : r_.conds) {
      if (usedconds_.count(c)) continue;
      const int32_t kind = c.size() > 3 && c[3] == '\'' ? 1 : 0;
      table t("temp", {c.substr(0, 1)}, {kind});
      t.addrow({c.size() > 2 ? c.substr(2) : std::string()});
      operands_.push_back(std::move(t));
    }
  }

  // Atom n's relations projected on the head variables' positions: the first
  // relation of that name on the gathered positions, later ones on none.
  void projecthead(size_t n) {
    std::vector<int> headcols;
    const positionmap at = argpositions(n);
    for (const std::string& v : r_.nm) {
      auto hit = at.find(v);
      if (hit == at.end()) continue;
      for (size_t i : hit->second) headcols.push_back(static_cast<int>(i - begin(n)));
    }
    for (size_t m : tables_.positions(r_.atoms[n])) {
      operands_.push_back(tables_[m].select(headcols));
      headcols.clear();
    }
  }

  table joinall() {
    if (operands_.empty()) return table(r_.headname, {}, {});
    table derived = std::move(operands_[0]);
    for (size_t n = 1; n < operands_.size(); ++n) derived = join(derived, operands_[n]);
    return derived;
  }

  void merge(table derived) {
    const std::vector<size_t>& held = tables_.positions(r_.headname);
    if (held.empty()) {
      tables_.add(std::move(derived));
      return;
    }
    table& target = tables_[held.back()];
    if (target.getname().size() != derived.getname().size()) {
      line(io_.errors,
           warnmergewidth(number_, r_.headname, target.getname().size(), derived.getname().size()));
      return;
    }
    target.addrows(derived);
  }

  const rule& r_;
  long number_;
  tablelist& tables_;
  evalio io_;
  std::vector<table> operands_;
  std::unordered_set<std::string> usedconds_;  // conditions some selection applied
};

}  // namespace

void evaluate(const rule& r, long rulenumber, tablelist& tables, evalio io) {
  evaluation(r, rulenumber, tables, io).run();
}

}  // namespace relrules
