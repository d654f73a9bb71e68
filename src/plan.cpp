#include "plan.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "messages.h"
#include "visible.h"

namespace relrules {

void schemalist::add(std::string name, columns cols, idx rule) {
  byname_[name].push_back(entries_.size());
  entries_.push_back({std::move(name), std::move(cols), rule});
}

const std::vector<idx>& schemalist::positions(const std::string& name) const {
  const auto hit = byname_.find(name);
  return hit == byname_.end() ? none_ : hit->second;
}

namespace {

// "k: K w: W z: Z nm[z]: V sch[w]: A": atom k, rule-wide argument w, head
// variable z.
std::string diagnostic(idx k, idx w, idx z, std::string_view variable, std::string_view argument) {
  // Built in one buffer: a rule of many arguments prints many of these.
  std::string s;
  s.reserve(48 + variable.size() + argument.size());
  s += "k: ";
  s += std::to_string(k);
  s += " w: ";
  s += std::to_string(w);
  s += " z: ";
  s += std::to_string(z);
  s += " nm[z]: ";
  s += variable;
  s += " sch[w]: ";
  s += argument;
  return s;
}

// How the plan text names the relation at `position`.
std::string relationname(const schemas& held, const std::string& name, idx position) {
  const idx rule = held.derivedby(position);
  std::string s = "'" + visiblebytes(name) + "' (";
  s += rule ? "rule " + std::to_string(rule) : "relation " + std::to_string(position + 1);
  return s + ")";
}

columns projected(const columns& source, const std::vector<idx>& positions) {
  columns out;
  out.reserve(positions.size());
  for (idx p : positions) out.push_back(p < source.size() ? source[p] : column{});
  return out;
}

class planner {
 public:
  planner(const rule& r, const ruleplace& place, const schemas& held) : r_(r), held_(held) {
    p_.place = place;
    p_.source = r;
    p_.head = r.headname;
  }

  plan run() {
    for (idx k = 0; k < r_.atoms.size(); ++k) selectatom(k);
    addtemps();
    for (idx k = 0; k < r_.atoms.size(); ++k) projecthead(k);
    joinall();
    merge();
    return std::move(p_);
  }

 private:
  using positionmap = std::unordered_map<std::string_view, std::vector<idx>>;

  // Argument text -> the positions within atom `a` that carry it, ascending.
  static positionmap argpositions(const atom& a) {
    positionmap at;
    for (idx j = 0; j < a.args.size(); ++j) at[a.args[j].text].push_back(j);
    return at;
  }

  step& add(stepkind kind, idx atom) {
    step s;
    s.kind = kind;
    s.atom = atom;
    p_.steps.push_back(std::move(s));
    return p_.steps.back();
  }

  // A selection of the last relation of atom k's name, or an empty operand
  // when there is none.
  step& selection(stepkind kind, idx k, idx source, idx tested, char op, std::string value,
                  std::vector<idx> positions) {
    step& s = add(kind, k);
    s.tested = tested;
    s.op = op;
    s.value = std::move(value);
    if (source != norelation) {
      s.relation = source;
      s.reads = relationname(held_, r_.atoms[k].name, source);
      s.result = projected(held_.columnsat(source), positions);
    }
    s.positions = std::move(positions);
    return s;
  }

  // Atom k's constants' selections, then its conditions'.
  void selectatom(idx k) {
    const atom& a = r_.atoms[k];
    const std::vector<idx>& found = held_.positions(a.name);
    const idx source = found.empty() ? norelation : found.back();
    if (found.empty())
      add(stepkind::missing, k).warnings.push_back(warnnorelation(p_.place.number, a.name));

    std::vector<idx> constcols;
    for (idx j = 0; j < a.args.size(); ++j)
      if (a.args[j].isvariable()) constcols.push_back(j);
    for (idx j = 0; j < a.args.size(); ++j)
      if (!a.args[j].isvariable())
        selection(stepkind::constant, k, source, j, '=', a.args[j].text, constcols);

    const positionmap at = argpositions(a);
    for (idx m = 0; m < r_.conds.size(); ++m) {
      const condition& c = r_.conds[m];
      auto hit = at.find(c.variable);
      if (hit == at.end()) continue;
      for (idx j : hit->second) {
        if (!a.args[j].isvariable()) continue;
        std::vector<std::string> lines;
        std::vector<idx> condcols;
        for (idx w = 0; w < a.args.size(); ++w)
          for (idx z = 0; z < r_.headvars.size(); ++z) {
            lines.push_back(diagnostic(k, a.first + w, z, r_.headvars[z], a.args[w].text));
            if (r_.headvars[z] == a.args[w].text) condcols.push_back(w);
          }
        step& s = selection(stepkind::condition, k, source, j, c.op, c.value, condcols);
        s.cond = m;
        s.before = std::move(lines);
        s.after.push_back("idebejkell");
        used_.insert(c.text);
      }
    }
  }

  // A one-row relation for each condition that no selection applied.
  void addtemps() {
    for (idx m = 0; m < r_.conds.size(); ++m) {
      const condition& c = r_.conds[m];
      if (used_.count(c.text)) continue;
      step& s = add(stepkind::temp, 0);
      s.cond = m;
      s.value = c.value;
      s.result = {{c.variable, c.quoted ? 1 : 0}};
    }
  }

  // Atom k's relations projected on the head variables' positions: the
  // first relation of its name on the gathered positions, later ones on none.
  void projecthead(idx k) {
    const atom& a = r_.atoms[k];
    std::vector<idx> headcols;
    const positionmap at = argpositions(a);
    for (const std::string& v : r_.headvars) {
      auto hit = at.find(v);
      if (hit == at.end()) continue;
      headcols.insert(headcols.end(), hit->second.begin(), hit->second.end());
    }
    for (idx m : held_.positions(a.name)) {
      step& s = add(stepkind::head, k);
      s.relation = m;
      s.reads = relationname(held_, a.name, m);
      s.result = projected(held_.columnsat(m), headcols);
      s.positions = std::move(headcols);
      headcols.clear();
    }
  }

  // The operands joined left to right.
  void joinall() {
    std::vector<idx> operands;
    for (idx s = 0; s < p_.steps.size(); ++s)
      if (p_.steps[s].operand()) operands.push_back(s);
    if (operands.empty()) return;
    p_.result = operands[0];
    for (idx n = 1; n < operands.size(); ++n) {
      step s;
      s.kind = stepkind::join;
      s.left = p_.result;
      s.right = operands[n];
      s.shape = joincolumns(p_.steps[s.left].result, p_.steps[s.right].result);
      s.result = s.shape.result;
      p_.steps.push_back(std::move(s));
      p_.result = p_.steps.size() - 1;
    }
  }

  // A new relation, rows added to the last held one of the head's name, or
  // a warning when their column counts differ.
  void merge() {
    columns derived = p_.result == norelation ? columns{} : p_.steps[p_.result].result;
    step& s = add(stepkind::merge, 0);
    s.result = std::move(derived);
    const std::vector<idx>& held = held_.positions(r_.headname);
    if (held.empty()) return;
    s.target = held.back();
    s.reads = relationname(held_, r_.headname, s.target);
    const idx width = held_.columnsat(s.target).size();
    s.heldwidth = width;
    if (width == s.result.size()) {
      s.merge = mergekind::append;
      return;
    }
    s.merge = mergekind::refuse;
    s.warnings.push_back(warnmergewidth(p_.place.number, r_.headname, width, s.result.size()));
  }

  const rule& r_;
  const schemas& held_;
  plan p_;
  std::unordered_set<std::string> used_;  // conditions some selection applied
};

}  // namespace

plan planrule(const rule& r, const ruleplace& place, const schemas& held) {
  return planner(r, place, held).run();
}

}  // namespace relrules

namespace relrules {
namespace {

// Whether `s` matches each column of its sides with the same column of the
// other and keeps no right column: left and right have the same columns.
bool joinsincolumnorder(const joinshape& s, idx width) {
  if (!s.rightkept.empty() || s.pairs.size() != width) return false;
  for (idx i = 0; i < width; ++i)
    if (s.pairs[i].left != i || s.pairs[i].right != i) return false;
  return true;
}

}  // namespace

void rewrite(plan& p) {
  // within[s]: a step reading relation R on positions P such that every row
  // of step s is a row of R projected on P (null when unknown).
  std::vector<const step*> within(p.steps.size(), nullptr);
  for (idx n = 0; n < p.steps.size(); ++n) {
    step& s = p.steps[n];
    const bool reads =
        s.kind == stepkind::constant || s.kind == stepkind::condition || s.kind == stepkind::head;
    if (reads && s.relation != norelation) within[n] = &s;
    if (s.kind != stepkind::join) continue;
    step& right = p.steps[s.right];
    const step* source = within[s.left];
    // A selection joined with its own source. The left's rows are rows of R
    // on P, and the right is R projected on P: each left row meets its own
    // row on every column, so the semi-join keeps every left row, with the
    // left's columns. The printed relation (sorted, repeats dropped) is the
    // same; no step removed prints a line.
    if (right.kind == stepkind::head && source && source->relation == right.relation &&
        source->positions == right.positions && joinsincolumnorder(s.shape, right.result.size())) {
      s.removed = "every row of step " + std::to_string(s.left + 1) + " is a row of step " +
                  std::to_string(s.right + 1);
      right.removed = "only step " + std::to_string(n + 1) + " reads it";
      within[n] = source;
      continue;
    }
    // A join with a one-row relation whose column is matched keeps the left
    // rows that hold its value in every matched column, with the left's
    // columns: a selection of the left by that value. A temp step prints
    // nothing, so the lines stay the same.
    if (right.kind == stepkind::temp && !s.shape.product()) {
      s.byvalue = true;
      right.removed = "step " + std::to_string(n + 1) + " selects by its value";
    }
    if (s.shape.semi()) within[n] = within[s.left];
  }
}

namespace {

// Columns as the file shows them: `Name` bare, `'Name'` quoted.
std::string columntext(const columns& cols) {
  if (cols.empty()) return "no column";
  size_t size = 0;
  for (const column& c : cols) size += c.name.size() + 3;
  std::string out;
  out.reserve(size);
  for (const column& c : cols) {
    if (!out.empty()) out += ',';
    if (c.kind > 0) out += '\'';
    out += visiblebytes(c.name);
    if (c.kind > 0) out += '\'';
  }
  return out;
}

std::string positionstext(const std::vector<idx>& positions) {
  std::string out;
  for (idx p : positions) {
    if (!out.empty()) out += ',';
    out += std::to_string(p + 1);
  }
  return out.empty() ? "none" : out;
}

std::string comparison(const step& s) {
  std::string t = "column " + std::to_string(s.tested + 1) + " ";
  // < and > compare values byte by byte, not as numbers ('99' > '100'):
  // the text says so, since a selection that keeps nothing often comes of it.
  if (s.op == '=') return t + "= " + visiblebytes(s.value);
  if (s.op == '<' || s.op == '>') return t + s.op + " " + visiblebytes(s.value) + " as bytes";
  if (s.op == '\0') return t + "with no operator, which passes every row";
  return t + "with operator " + visiblebytes(std::string_view(&s.op, 1)) +
         ", which passes every row";
}

std::string source(const step& s, const std::string& atomname) {
  return s.relation == norelation ? "'" + visiblebytes(atomname) + "' (no relation)" : s.reads;
}

std::string steptext(const plan& p, const step& s) {
  const std::vector<atom>& atoms = p.source.atoms;
  const std::string name = s.atom < atoms.size() ? atoms[s.atom].name : "";
  switch (s.kind) {
    case stepkind::missing:
      return "atom '" + visiblebytes(name) + "': no relation of that name";
    case stepkind::constant:
      return "selection by constant of " + source(s, name) + ", " + comparison(s) + ": " +
             columntext(s.result);
    case stepkind::condition:
      return "selection by condition of " + source(s, name) + ", " + comparison(s) + ": " +
             columntext(s.result);
    case stepkind::temp:
      // The comparison is named: its operator plays no part here.
      return "one-row relation of value " + visiblebytes(s.value) + " from '" +
             visiblebytes(p.source.conds[s.cond].text) + "': " + columntext(s.result);
    case stepkind::head:
      return "head projection of " + s.reads + ", columns " + positionstext(s.positions) + ": " +
             columntext(s.result);
    case stepkind::join: {
      std::string t =
          "join of steps " + std::to_string(s.left + 1) + " and " + std::to_string(s.right + 1);
      if (s.shape.product()) return t + ", no common column: product: " + columntext(s.result);
      columns on;
      for (const matchpair& m : s.shape.pairs) on.push_back(p.steps[s.left].result[m.left]);
      t = (s.shape.semi() ? "semi-" : "") + t + " on " + columntext(on);
      if (s.byvalue) t += ", as a selection by the value of step " + std::to_string(s.right + 1);
      return t + ": " + columntext(s.result);
    }
    case stepkind::merge:
      if (s.merge == mergekind::create)
        return "merge into new relation '" + visiblebytes(p.head) + "': " + columntext(s.result);
      if (s.merge == mergekind::append)
        return "merge into " + s.reads + ", rows added: " + columntext(s.result);
      return "merge into " + s.reads + ": " + std::to_string(s.result.size()) +
             " columns against its " + std::to_string(s.heldwidth) + ", no rows added";
  }
  return {};
}

}  // namespace

std::string describestep(const plan& p, idx n) {
  const step& s = p.steps[n];
  std::string t = steptext(p, s);
  if (!s.removed.empty()) t += " -- removed: " + s.removed;
  return t;
}

std::string_view stepname(const step& s) {
  switch (s.kind) {
    case stepkind::missing:
      return "no relation";
    case stepkind::constant:
      return "constant";
    case stepkind::condition:
      return "condition";
    case stepkind::temp:
      return "one-row";
    case stepkind::head:
      return "head";
    case stepkind::join:
      return s.shape.product() ? "product" : s.shape.semi() ? "semi-join" : "join";
    case stepkind::merge:
      return "merge";
  }
  return "";
}

std::string dumpplan(const plan& p) {
  std::string out = "rule " + std::to_string(p.place.number) + ", line " +
                    std::to_string(p.place.line) + ": " + visiblebytes(p.place.text) + "\n";
  for (idx n = 0; n < p.steps.size(); ++n) {
    out += "  " + std::to_string(n + 1) + ". " + describestep(p, n) + "\n";
    for (const std::string& w : p.steps[n].warnings) out += "     " + visiblebytes(w) + "\n";
  }
  return out;
}

}  // namespace relrules
