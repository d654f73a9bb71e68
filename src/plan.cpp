#include "plan.h"

#include <algorithm>
#include <charconv>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "messages.h"
#include "visible.h"

namespace relrules {

void schemalist::add(std::string name, columns cols, idx rule, std::vector<int32_t> extrakinds) {
  byname_[name].push_back(entries_.size());
  entries_.push_back({std::move(name), std::move(cols), rule, std::move(extrakinds)});
}

const std::vector<idx>& schemalist::positions(const std::string& name) const {
  const auto hit = byname_.find(name);
  return hit == byname_.end() ? none_ : hit->second;
}

columns schemas::pickedcolumns(idx position, const std::vector<idx>& picked) const {
  return pickcolumns(columnsat(position), {}, picked);
}

columns schemalist::pickedcolumns(idx position, const std::vector<idx>& picked) const {
  return pickcolumns(entries_[position].cols, entries_[position].extrakinds, picked);
}

namespace {

// How the plan text names the relation at `position`.
std::string relationname(const schemas& held, const std::string& name, idx position) {
  const idx rule = held.derivedby(position);
  std::string s;
  s.reserve(name.size() + 24);
  s += '\'';
  appendvisible(s, name);
  s += rule ? "' (rule " : "' (relation ";
  s += std::to_string(rule ? rule : position + 1);
  s += ')';
  return s;
}

// Argument text -> the positions within an atom that carry it, ascending:
// one sorted array per atom.
class argindex {
 public:
  explicit argindex(const atom& a) {
    byname_.reserve(a.args.size());
    for (idx j = 0; j < a.args.size(); ++j) byname_.push_back({a.args[j].text, j});
    std::sort(byname_.begin(), byname_.end());
  }
  // Calls `f(j)` for each position j of `text`, ascending.
  template <class F>
  void each(std::string_view text, F f) const {
    auto at = std::lower_bound(byname_.begin(), byname_.end(), entry{text, 0});
    for (; at != byname_.end() && at->first == text; ++at) f(at->second);
  }

 private:
  using entry = std::pair<std::string_view, idx>;
  std::vector<entry> byname_;
};

class planner {
 public:
  planner(rule r, const ruleplace& place, const schemas& held) : r_(p_.source), held_(held) {
    p_.place = place;
    p_.source = std::move(r);
    p_.head = r_.headname;
    args_.reserve(r_.atoms.size());
    for (const atom& a : r_.atoms) args_.emplace_back(a);
    // Every atom gives a head projection and most a selection; joins
    // roughly match the operands in number.
    p_.steps.reserve(4 * r_.atoms.size() + 2 * r_.conds.size() + 2);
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
  step& add(stepkind kind, idx atom) {
    step& s = p_.steps.emplace_back();
    s.kind = kind;
    s.atom = atom;
    return s;
  }

  // A selection of the last relation of atom k's name, or an empty operand
  // when there is none.
  step& selection(stepkind kind, idx k, idx source, idx tested, char op, const std::string& value,
                  std::vector<idx> positions) {
    step& s = add(kind, k);
    s.tested = tested;
    s.op = op;
    s.value = value;
    if (source != norelation) {
      s.relation = source;
      s.reads = relationname(held_, r_.atoms[k].name, source);
      s.result = held_.pickedcolumns(source, positions);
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

    for (idx m = 0; m < r_.conds.size(); ++m) {
      const condition& c = r_.conds[m];
      args_[k].each(c.variable, [&](idx j) {
        if (!a.args[j].isvariable()) return;
        step& s = selection(stepkind::condition, k, source, j, c.op, c.value, condcolumns(a));
        s.cond = m;
        used_.insert(c.text);
      });
    }
  }

  // The positions of atom `a` whose argument is a head variable, once per
  // head variable that names it.
  std::vector<idx> condcolumns(const atom& a) const {
    std::vector<idx> cols;
    for (idx w = 0; w < a.args.size(); ++w)
      for (const std::string& v : r_.headvars)
        if (v == a.args[w].text) cols.push_back(w);
    return cols;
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
    for (const std::string& v : r_.headvars)
      args_[k].each(v, [&](idx j) { headcols.push_back(j); });
    for (idx m : held_.positions(a.name)) {
      step& s = add(stepkind::head, k);
      s.relation = m;
      s.reads = relationname(held_, a.name, m);
      s.result = held_.pickedcolumns(m, headcols);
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
      // The columns are kept once, in the step.
      s.result = std::move(s.shape.result);
      s.shape.result.clear();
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
    const idx width = held_.widthat(s.target);
    s.heldwidth = width;
    if (width == s.result.size()) {
      s.merge = mergekind::append;
      return;
    }
    s.merge = mergekind::refuse;
    s.warnings.push_back(warnmergewidth(p_.place.number, r_.headname, width, s.result.size()));
  }

  plan p_;
  const rule& r_;  // the plan's own copy of the rule
  const schemas& held_;
  std::vector<argindex> args_;                 // by atom
  std::unordered_set<std::string_view> used_;  // conditions some selection applied
};

}  // namespace

plan planrule(rule r, const ruleplace& place, const schemas& held) {
  return planner(std::move(r), place, held).run();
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

}  // namespace

std::vector<std::string> linesbefore(const plan& p, const step& s) {
  std::vector<std::string> lines;
  if (s.kind != stepkind::condition) return lines;
  const rule& r = p.source;
  const atom& a = r.atoms[s.atom];
  lines.reserve(a.args.size() * r.headvars.size());
  for (idx w = 0; w < a.args.size(); ++w)
    for (idx z = 0; z < r.headvars.size(); ++z)
      lines.push_back(diagnostic(s.atom, a.first + w, z, r.headvars[z], a.args[w].text));
  return lines;
}

std::vector<std::string> linesafter(const step& s) {
  if (s.kind != stepkind::condition) return {};
  return {"idebejkell"};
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

// A join with a one-row relation on the left whose column is matched and
// that keeps right columns, done as a selection of the right. The join's rows
// are the right's rows that hold the value in every matched column; its
// columns are the one-row relation's, which has the name and kind of the
// first right column matched, then the right's kept ones. The selection,
// kept on that column and the kept ones, makes the same rows with the same
// columns; kept on all the right's instead, it would show the right's order
// wherever the matched column is not its first (or is matched twice). The
// projection is done in the selection's pass, so it costs nothing.
//
// A semi-join (no right column kept) stays a join: it makes the one row at
// most once, the selection once for each right row that holds the value.
// The printed relation would be the same, since printing drops repeats, but
// not the rows that later joins read, which could grow from one to as many as
// the right holds; and joining with one row is cheap already.
void byleftvalue(step& s) {
  s.byvalue = true;
  s.valueleft = true;
  s.positions.clear();
  s.positions.push_back(s.shape.pairs.front().right);
  s.positions.insert(s.positions.end(), s.shape.rightkept.begin(), s.shape.rightkept.end());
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
    } else if (p.steps[s.left].kind == stepkind::temp && !s.shape.product() && !s.shape.semi()) {
      // On the left, when the join keeps right columns (see byleftvalue).
      byleftvalue(s);
      p.steps[s.left].removed = "step " + std::to_string(n + 1) + " selects by its value";
    }
    if (s.shape.semi()) within[n] = within[s.left];
  }
}

namespace {

// The plan text is appended to one buffer piece by piece: a plan of many
// joins writes every join's columns, so temporary strings would dominate.

void appendnumber(std::string& out, idx n) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
  out.append(digits, end);
}

// Columns as the file shows them: `Name` bare, `'Name'` quoted.
void appendcolumns(std::string& out, const columns& cols) {
  if (cols.empty()) {
    out += "no column";
    return;
  }
  bool first = true;
  for (const column& c : cols) {
    if (!first) out += ',';
    first = false;
    if (c.kind > 0) out += '\'';
    appendvisible(out, c.name);
    if (c.kind > 0) out += '\'';
  }
}

void appendpositions(std::string& out, const std::vector<idx>& positions) {
  if (positions.empty()) {
    out += "none";
    return;
  }
  for (idx n = 0; n < positions.size(); ++n) {
    if (n) out += ',';
    appendnumber(out, positions[n] + 1);
  }
}

void appendcomparison(std::string& out, const step& s) {
  out += "column ";
  appendnumber(out, s.tested + 1);
  out += ' ';
  // < and > compare values byte by byte, not as numbers ('99' > '100'):
  // the text says so, since a selection that keeps nothing often comes of it.
  if (s.op == '=' || s.op == '<' || s.op == '>') {
    out += s.op;
    out += ' ';
    appendvisible(out, s.value);
    if (s.op != '=') out += " as bytes";
  } else if (s.op == '\0') {
    out += "with no operator, which passes every row";
  } else {
    out += "with operator ";
    appendvisible(out, std::string_view(&s.op, 1));
    out += ", which passes every row";
  }
}

void appendsource(std::string& out, const step& s, std::string_view atomname) {
  if (s.relation != norelation) {
    out += s.reads;
    return;
  }
  out += '\'';
  appendvisible(out, atomname);
  out += "' (no relation)";
}

void appendselection(std::string& out, const step& s, std::string_view by,
                     std::string_view atomname) {
  out += "selection by ";
  out += by;
  out += " of ";
  appendsource(out, s, atomname);
  out += ", ";
  appendcomparison(out, s);
  out += ": ";
  appendcolumns(out, s.result);
}

void appendjoin(std::string& out, const plan& p, const step& s) {
  if (s.shape.semi()) out += "semi-";
  out += "join of steps ";
  appendnumber(out, s.left + 1);
  out += " and ";
  appendnumber(out, s.right + 1);
  if (s.shape.product()) {
    out += ", no common column: product: ";
    appendcolumns(out, s.result);
    return;
  }
  out += " on ";
  const columns& left = p.steps[s.left].result;
  for (idx n = 0; n < s.shape.pairs.size(); ++n) {
    if (n) out += ',';
    const column& c = left[s.shape.pairs[n].left];
    if (c.kind > 0) out += '\'';
    appendvisible(out, c.name);
    if (c.kind > 0) out += '\'';
  }
  if (s.byvalue) {
    out += ", as a selection by the value of step ";
    appendnumber(out, (s.valueleft ? s.left : s.right) + 1);
  }
  out += ": ";
  appendcolumns(out, s.result);
}

void appendmerge(std::string& out, const plan& p, const step& s) {
  out += "merge into ";
  if (s.merge == mergekind::create) {
    out += "new relation '";
    appendvisible(out, p.head);
    out += "': ";
    appendcolumns(out, s.result);
    return;
  }
  out += s.reads;
  if (s.merge == mergekind::append) {
    out += ", rows added: ";
    appendcolumns(out, s.result);
    return;
  }
  out += ": ";
  appendnumber(out, s.result.size());
  out += " columns against its ";
  appendnumber(out, s.heldwidth);
  out += ", no rows added";
}

void appendstep(std::string& out, const plan& p, const step& s) {
  const std::vector<atom>& atoms = p.source.atoms;
  const std::string_view name = s.atom < atoms.size() ? std::string_view(atoms[s.atom].name) : "";
  switch (s.kind) {
    case stepkind::missing:
      out += "atom '";
      appendvisible(out, name);
      out += "': no relation of that name";
      break;
    case stepkind::constant:
      appendselection(out, s, "constant", name);
      break;
    case stepkind::condition:
      appendselection(out, s, "condition", name);
      break;
    case stepkind::temp:
      // The comparison is named: its operator plays no part here.
      out += "one-row relation of value ";
      appendvisible(out, s.value);
      out += " from '";
      appendvisible(out, p.source.conds[s.cond].text);
      out += "': ";
      appendcolumns(out, s.result);
      break;
    case stepkind::head:
      out += "head projection of ";
      out += s.reads;
      out += ", columns ";
      appendpositions(out, s.positions);
      out += ": ";
      appendcolumns(out, s.result);
      break;
    case stepkind::join:
      appendjoin(out, p, s);
      break;
    case stepkind::merge:
      appendmerge(out, p, s);
      break;
  }
  if (!s.removed.empty()) {
    out += " -- removed: ";
    out += s.removed;
  }
}

}  // namespace

std::string describestep(const plan& p, idx n) {
  std::string t;
  appendstep(t, p, p.steps[n]);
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

void dumpplan(const plan& p, std::string& out) {
  out += "rule ";
  appendnumber(out, p.place.number);
  out += ", line ";
  appendnumber(out, p.place.line);
  out += ": ";
  appendvisible(out, p.place.text);
  out += '\n';
  for (idx n = 0; n < p.steps.size(); ++n) {
    out += "  ";
    appendnumber(out, n + 1);
    out += ". ";
    appendstep(out, p, p.steps[n]);
    out += '\n';
    for (const std::string& w : p.steps[n].warnings) {
      out += "     ";
      appendvisible(out, w);
      out += '\n';
    }
  }
}

std::string dumpplan(const plan& p) {
  std::string out;
  dumpplan(p, out);
  return out;
}

}  // namespace relrules
