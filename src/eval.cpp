#include "eval.h"

#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "join.h"
#include "messages.h"

namespace relrules {
namespace {

// "k: K w: W z: Z nm[z]: V sch[w]: A": atom k, rule-wide argument w, head
// variable z.
void diagnostic(writer& console, idx k, idx w, idx z, std::string_view variable,
                std::string_view argument) {
  std::string s = "k: " + std::to_string(k) + " w: " + std::to_string(w) +
                  " z: " + std::to_string(z) + " nm[z]: ";
  s += variable;
  s += " sch[w]: ";
  s += argument;
  putline(console, s);
}

class evaluation {
 public:
  evaluation(const rule& r, idx number, catalogue& tables, evalio io)
      : r_(r), number_(number), tables_(tables), io_(io) {}

  void run() {
    for (idx k = 0; k < r_.atoms.size(); ++k) selectatom(k);
    addtemps();
    for (const atom& a : r_.atoms) projecthead(a);
    table derived = joinall();
    derived.change_name(r_.headname);
    merge(std::move(derived));
  }

 private:
  // Argument text -> the positions within one atom that carry it, ascending.
  using positionmap = std::unordered_map<std::string_view, std::vector<idx>>;

  static positionmap argpositions(const atom& a) {
    positionmap at;
    for (idx j = 0; j < a.args.size(); ++j) at[a.args[j].text].push_back(j);
    return at;
  }

  // Steps for atom k: its constants' selections, then its conditions'.
  void selectatom(idx k) {
    const atom& a = r_.atoms[k];
    const std::vector<idx>& found = tables_.positions(a.name);
    const table* source = found.empty() ? nullptr : &tables_[found.back()];
    if (!source) putline(io_.errors, warnnorelation(number_, a.name));

    std::vector<idx> constcols;
    for (idx j = 0; j < a.args.size(); ++j)
      if (a.args[j].isvariable()) constcols.push_back(j);
    for (idx j = 0; j < a.args.size(); ++j)
      if (!a.args[j].isvariable())
        operands_.push_back(source ? source->select('=', a.args[j].text, j, constcols) : table());

    const positionmap at = argpositions(a);
    for (const condition& c : r_.conds) {
      auto hit = at.find(c.variable);
      if (hit == at.end()) continue;
      for (idx j : hit->second) {
        if (!a.args[j].isvariable()) continue;
        std::vector<idx> condcols;
        for (idx w = 0; w < a.args.size(); ++w)
          for (idx z = 0; z < r_.nm.size(); ++z) {
            diagnostic(io_.console, k, a.first + w, z, r_.nm[z], a.args[w].text);
            if (r_.nm[z] == a.args[w].text) condcols.push_back(w);
          }
        operands_.push_back(source ? source->select(c.op, c.value, j, condcols) : table());
        usedconds_.insert(c.text);
        putline(io_.console, "idebejkell");
      }
    }
  }

  // One-row relation for each condition that no selection applied.
  void addtemps() {
    for (const condition& c : r_.conds) {
      if (usedconds_.count(c.text)) continue;
      table t("temp", {c.variable}, {c.quoted ? 1 : 0});
      t.addrow({c.value});
      operands_.push_back(std::move(t));
    }
  }

  // The atom's relations projected on the head variables' positions: the
  // first relation of that name on the gathered positions, later ones on none.
  void projecthead(const atom& a) {
    std::vector<idx> headcols;
    const positionmap at = argpositions(a);
    for (const std::string& v : r_.nm) {
      auto hit = at.find(v);
      if (hit == at.end()) continue;
      headcols.insert(headcols.end(), hit->second.begin(), hit->second.end());
    }
    for (idx m : tables_.positions(a.name)) {
      operands_.push_back(tables_[m].select(headcols));
      headcols.clear();
    }
  }

  table joinall() {
    if (operands_.empty()) return table(r_.headname, {}, {});
    table derived = std::move(operands_[0]);
    for (idx n = 1; n < operands_.size(); ++n) derived = join(derived, operands_[n]);
    return derived;
  }

  void merge(table derived) {
    const std::vector<idx>& held = tables_.positions(r_.headname);
    if (held.empty()) {
      tables_.add(std::move(derived));
      return;
    }
    const idx target = held.back();
    const idx heldcolumns = tables_[target].getname().size();
    if (heldcolumns != derived.getname().size()) {
      putline(io_.errors,
              warnmergewidth(number_, r_.headname, heldcolumns, derived.getname().size()));
      return;
    }
    tables_.addrows(target, derived);
  }

  const rule& r_;
  idx number_;
  catalogue& tables_;
  evalio io_;
  std::vector<table> operands_;
  std::unordered_set<std::string> usedconds_;  // conditions some selection applied
};

}  // namespace

void evaluate(const rule& r, idx rulenumber, catalogue& tables, evalio io) {
  evaluation(r, rulenumber, tables, io).run();
}

}  // namespace relrules
