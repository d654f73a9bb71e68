#include "rulecheck.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "plan.h"
#include "rule.h"

namespace relrules {
namespace {

// A body item: an atom, a comparison or the item the parser dropped.
struct bodyitem {
  enum { atom, condition, dropped } kind;
  idx index;  // the atom's or the comparison's number
  span at;
};

// The body's items in line order, from the spans the parser recorded: atoms
// and comparisons are each in body order, and a dropped item ends the line.
std::vector<bodyitem> bodyitems(const rule& r) {
  std::vector<bodyitem> items;
  items.reserve(r.atoms.size() + r.conds.size() + 1);
  for (idx k = 0; k < r.atoms.size(); ++k) items.push_back({bodyitem::atom, k, r.atoms[k].at});
  for (idx m = 0; m < r.conds.size(); ++m) items.push_back({bodyitem::condition, m, r.conds[m].at});
  std::inplace_merge(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(r.atoms.size()),
                     items.end(),
                     [](const bodyitem& x, const bodyitem& y) { return x.at.begin < y.at.begin; });
  if (r.dropped.end > r.dropped.begin) items.push_back({bodyitem::dropped, 0, r.dropped});
  return items;
}

// Column names as a finding shows them: a quoted column between quotes.
std::string columnlist(const shape& s) {
  std::string out;
  for (const column& c : s) {
    if (!out.empty()) out += ',';
    out += c.kind > 0 ? "'" + c.name + "'" : c.name;
  }
  return out.empty() ? "no column" : out;
}

// Decimal digits only, at least one.
bool isnumber(std::string_view v) {
  if (v.empty()) return false;
  for (char c : v)
    if (c < '0' || c > '9') return false;
  return true;
}

// Numbers compared by value (leading zeros aside): <0, 0 or >0.
int comparenumbers(std::string_view a, std::string_view b) {
  a.remove_prefix(std::min(a.find_first_not_of('0'), a.size()));
  b.remove_prefix(std::min(b.find_first_not_of('0'), b.size()));
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return a.compare(b);
}

// Whether `v` passes `op` against `c`, by the byte order of the run and by
// number.
bool passesbytes(std::string_view v, char op, std::string_view c) {
  const int d = v.compare(c);
  return op == '>' ? d > 0 : d < 0;
}
bool passesnumbers(std::string_view v, char op, std::string_view c) {
  const int d = comparenumbers(v, c);
  return op == '>' ? d > 0 : d < 0;
}

// The number of bytes of the UTF-8 letter that starts `t`; 1 for a byte
// that starts none.
idx letterbytes(std::string_view t) {
  const unsigned char b = t.empty() ? 0 : static_cast<unsigned char>(t[0]);
  const idx n = b >= 0xF0 && b <= 0xF4 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 && b < 0xE0 ? 2 : 1;
  if (n > t.size()) return 1;
  for (idx i = 1; i < n; ++i)
    if ((static_cast<unsigned char>(t[i]) & 0xC0) != 0x80) return 1;
  return n;
}

// An argument that is a variable but was likely meant as a constant:
// between double quotes, or a number with a sign or a leading point.
bool meantconstant(std::string_view a) {
  if (a.size() > 1 && a.front() == '"') return true;
  return a.size() > 1 && (a[0] == '-' || a[0] == '+' || a[0] == '.') && a[1] >= '0' && a[1] <= '9';
}

class checker {
 public:
  explicit checker(const std::vector<relationshape>& relations) : files_(relations) {
    for (const relationshape& r : relations) {
      held_.add(r.name, r.cols, 0, r.extrakinds);
    }
  }

  void checkline(const ruleline& l) {
    line_ = l.line;
    number_ = l.line;  // rule lines come first: rule N is on line N
    std::optional<rule> parsed = parse(l.text);
    if (!parsed) {
      const bool blank = l.text.find_first_not_of(" \t\r\v\f") == std::string_view::npos;
      if (blank)
        add(findingkind::blankrule, 0, {});
      else
        add(findingkind::nohead, 0, {l.text});
      return;
    }
    text_ = l.text;
    // Planned before this rule's result is held; every check reads the
    // plan's own copy of the rule, and the locations off its spans.
    p_ = planrule(std::move(*parsed), ruleplace{number_, line_, std::string(text_)}, held_);
    r_ = &p_.source;
    items_ = bodyitems(*r_);

    checkparens();
    checkitems();
    checkblanks();
    for (idx m = 0; m < r_->conds.size(); ++m) checkcondition(m);
    checkatoms();
    checkhead();
    checklinks();
    evaluate();
  }

  rulecheck result() {
    rulecheck out;
    out.findings = std::move(findings_);
    for (idx i = 0; i < held_.size(); ++i)
      out.relations.emplace_back(held_.nameat(i), held_.columnsat(i));
    return out;
  }

 private:
  void add(findingkind k, idx column, std::initializer_list<std::string_view> parts) {
    findings_.push_back(makefinding(k, line_, column, parts));
  }
  const std::vector<idx>* held(const std::string& name) const {
    const std::vector<idx>& found = held_.positions(name);
    return found.empty() ? nullptr : &found;
  }
  std::string_view at(span s) const { return text_.substr(s.begin, s.end - s.begin); }
  std::string_view rulename() const { return r_->headname; }
  // Columns, from 1, of atom k and of comparison m.
  idx atomcolumn(idx k) const { return r_->atoms[k].at.begin + 1; }
  idx condcolumn(idx m) const { return r_->conds[m].at.begin + 1; }
  // Whether an argument was written between quotes.
  bool quoted(const argument& a) const {
    return a.at.end > a.at.begin && text_[a.at.begin] == '\'';
  }

  // Parentheses outside quoted text must pair up.
  void checkparens() {
    idx opens = 0, closes = 0, firstbad = 0;
    std::vector<idx> open;
    for (idx i = 0; i < text_.size(); ++i) {
      const char c = text_[i];
      if (c == '\'') {
        const idx close = text_.find('\'', i + 1);
        if (close == std::string_view::npos) break;
        i = close;
      } else if (c == '(') {
        ++opens;
        open.push_back(i);
      } else if (c == ')') {
        ++closes;
        if (open.empty() && firstbad == 0) firstbad = i + 1;
        if (!open.empty()) open.pop_back();
      }
    }
    if (firstbad == 0 && !open.empty()) firstbad = open.front() + 1;
    if (firstbad)
      add(findingkind::parens, firstbad,
          {rulename(), std::to_string(opens), std::to_string(closes)});
  }

  // An item that is neither atom nor comparison, or text after the last one:
  // the item the parser dropped, which ends the line.
  void checkitems() {
    if (items_.empty() || items_.back().kind != bodyitem::dropped) return;
    const span d = items_.back().at;
    const bodyitem* before = items_.size() > 1 ? &items_[items_.size() - 2] : nullptr;
    const bool afteratom = before && before->kind == bodyitem::atom;
    const std::string_view s = at(d);
    // An atom that ends the line leaves its ")" to be scanned again.
    if (s == ")" && afteratom && before->at.end == d.end) return;
    if (s == "\r") return;  // reported as a carriage return
    bool word = false;
    for (char c : s) word = word || std::isalnum(static_cast<unsigned char>(c));
    add(word || !afteratom ? findingkind::notitem : findingkind::trailing, d.begin + 1,
        {rulename(), s});
  }

  // A blank next to ':-' or after an atom's ")", or at either end of a name.
  void checkblanks() {
    const idx h = r_->headclose;
    for (idx i = h + 1; i <= h + 3 && i < text_.size(); ++i)
      if (isblank(text_[i])) {
        add(findingkind::blankseparator, i + 1, {rulename()});
        break;
      }
    blankname({0, r_->headname.size()}, true);
    for (span v : r_->headvarsat) blankname(v, true);
    for (idx i = 0; i < items_.size(); ++i) {
      const bodyitem& it = items_[i];
      const bool first = i == 0;
      if (it.kind == bodyitem::atom) {
        const atom& a = r_->atoms[it.index];
        blankname(a.nameat, !first);
        for (const argument& g : a.args)
          if (!quoted(g)) blankname(g.at, true);
        const idx sep = a.at.end;
        if (sep + 1 < text_.size() && isblank(text_[sep]))
          add(findingkind::blankseparator, sep + 1, {rulename()});
      } else if (it.kind == bodyitem::condition) {
        const std::string_view c = at(it.at);
        if (c.size() > 2 && (isblank(c[1]) || isblank(c[2])))
          add(findingkind::blankoperator, it.at.begin + (isblank(c[1]) ? 2 : 3), {rulename(), c});
        else
          blankname(it.at, !first);
      }
    }
  }
  void blankname(span s, bool front) {
    const std::string_view t = at(s);
    if (t.empty()) return;
    if (front && isblank(t.front()))
      add(findingkind::blankname, s.begin + 1, {rulename(), t});
    else if (isblank(t.back()))
      add(findingkind::blankname, s.end, {rulename(), t});
  }

  // What a comparison with a quote in its value does: no stored value holds
  // a quote, and a value that starts with one is below nearly every value.
  static std::string_view quotedeffect(const condition& c) {
    if (c.op == '>' && c.value.front() == '\'') return "every row passes";
    if (c.op == '<' && c.value.front() == '\'') return "no row passes";
    if (c.op == '=') return "= never matches";
    return "the quote is compared as a byte";
  }

  // What a comparison with a value that starts with a double quote does: the
  // quote (byte 0x22) sorts before every letter and digit.
  static std::string_view doublequotedeffect(const condition& c) {
    if (c.op == '>') return "every value that starts with a letter or digit passes";
    if (c.op == '<') return "no value that starts with a letter or digit passes";
    if (c.op == '=') return "only a value stored with them matches";
    return "the quote is compared as a byte";
  }

  void checkcondition(idx m) {
    const condition& c = r_->conds[m];
    const idx col = condcolumn(m);
    const std::string op(c.op == '\0' ? 0 : 1, c.op);
    const idx wide = letterbytes(c.text);
    if (wide > 1)
      add(findingkind::widevariable, col,
          {rulename(), c.text, c.text.substr(0, wide), std::to_string(wide), c.variable, op});
    else if (c.op != '=' && c.op != '<' && c.op != '>')
      add(findingkind::badoperator, col, {rulename(), c.text, c.variable, op});
    const std::string_view two = std::string_view(c.text).substr(1, 2);
    if (two == ">=" || two == "<=" || two == "!=" || two == "==")
      add(findingkind::twocharoperator, col, {rulename(), c.text, op, c.value});
    if (!c.value.empty() && (c.value.front() == '\'' || c.value.back() == '\''))
      add(findingkind::quotedvalue, col, {rulename(), c.text, quotedeffect(c)});
    if (c.value.size() > 1 && c.value.front() == '"')
      add(findingkind::doublequotedvalue, col, {rulename(), c.text, doublequotedeffect(c)});
    const bool last = items_.back().kind == bodyitem::condition && items_.back().index == m;
    if (last && c.value.size() > 1 && c.value.back() == '.')
      add(findingkind::lastvalue, col, {rulename(), c.text, c.value});
  }

  // Unquoted arguments that read as variables but look like constants.
  void checkarguments() {
    for (const atom& a : r_->atoms)
      for (const argument& g : a.args)
        if (!quoted(g) && meantconstant(g.text))
          add(findingkind::argumentvariable, g.at.begin + 1, {rulename(), g.text, a.name});
  }

  void checkatoms() {
    checkarguments();
    for (idx k = 0; k < r_->atoms.size(); ++k) {
      const atom& a = r_->atoms[k];
      const std::vector<idx>* found = held(a.name);
      if (!found) {
        add(findingkind::unknownrelation, atomcolumn(k), {rulename(), a.name});
        continue;
      }
      const idx width = held_.columnsat(found->back()).size();
      if (a.args.size() != width)
        add(findingkind::arity, atomcolumn(k),
            {rulename(), a.name, counted(a.args.size(), "argument"), a.name,
             counted(width, "column")});
    }
  }

  bool inhead(std::string_view v) const {
    for (const std::string& h : r_->headvars)
      if (h == v) return true;
    return false;
  }

  void checkhead() {
    for (idx z = 0; z < r_->headvars.size(); ++z) {
      const std::string& v = r_->headvars[z];
      bool named = false;
      for (const atom& a : r_->atoms)
        for (const argument& g : a.args) named = named || g.text == v;
      for (const condition& c : r_->conds) named = named || c.variable == v;
      if (!named) add(findingkind::headunnamed, r_->headvarsat[z].begin + 1, {rulename(), v});
    }
  }

  // Column `j` of the last relation named `name`, as a selection reads it.
  column columnof(const std::string& name, idx j) const {
    const std::vector<idx>* found = held(name);
    if (!found) return {};
    const shape s = held_.columnsat(found->back());
    return j < s.size() ? s[j] : column{};
  }

  // Variables that two atoms share: linked only through the head, and only
  // when their columns have one name and kind.
  void checklinks() {
    const std::vector<atom>& atoms = r_->atoms;
    for (idx k2 = 1; k2 < atoms.size(); ++k2) {
      std::unordered_set<std::string_view> seen;
      for (idx j2 = 0; j2 < atoms[k2].args.size(); ++j2) {
        const argument& v = atoms[k2].args[j2];
        if (!v.isvariable() || !seen.insert(v.text).second) continue;
        for (idx k1 = 0; k1 < k2; ++k1) {
          idx j1 = 0;
          while (j1 < atoms[k1].args.size() &&
                 !(atoms[k1].args[j1].isvariable() && atoms[k1].args[j1].text == v.text))
            ++j1;
          if (j1 == atoms[k1].args.size()) continue;
          const std::string& n1 = atoms[k1].name;
          const std::string& n2 = atoms[k2].name;
          if (!inhead(v.text))
            add(findingkind::unlinked, atomcolumn(k2), {rulename(), v.text, n1, n2});
          if (held(n1) && held(n2)) {
            const column c1 = columnof(n1, j1), c2 = columnof(n2, j2);
            if (c1.name == c2.name && c1.kind != c2.kind)
              add(findingkind::unlinkedkinds, atomcolumn(k2),
                  {rulename(), v.text, c1.name, n1, n2});
            else if (!(c1 == c2))
              add(findingkind::unlinkednames, atomcolumn(k2),
                  {rulename(), v.text, c1.name, n1, c2.name, n2});
          }
          break;  // one finding per variable and atom
        }
      }
    }
  }

  // How the findings name an operand step of plan `p`.
  std::string item(const step& s) const {
    if (s.kind == stepkind::condition || s.kind == stepkind::temp)
      return "comparison '" + r_->conds[s.cond].text + "'";
    return "atom '" + r_->atoms[s.atom].name + "'";
  }
  idx itemcolumn(const step& s) const {
    return s.kind == stepkind::condition || s.kind == stepkind::temp ? condcolumn(s.cond)
                                                                     : atomcolumn(s.atom);
  }

  // Products of the plan's joins. A product is reported where two real
  // operands meet, not where a comparison's one-row relation adds its
  // column. It is a note when the right operand reads a relation that no
  // operand before it read, with no column name and no variable in common:
  // two different relations meant to be paired. A relation joined with
  // itself, columns of one name and another kind, or a shared variable
  // that keeps no column stay warnings.
  void checkproducts(const plan& p) {
    bool real = false;
    std::unordered_set<std::string_view> read, vars;  // what the left side holds
    auto reads = [&](const step& s) {
      if (!s.operand() || s.kind == stepkind::temp) return;
      read.insert(r_->atoms[s.atom].name);
      for (const argument& a : r_->atoms[s.atom].args)
        if (a.isvariable()) vars.insert(a.text);
    };
    auto sharesvariable = [&](const step& s) {
      for (const argument& a : r_->atoms[s.atom].args)
        if (a.isvariable() && vars.count(a.text)) return true;
      return false;
    };
    for (const step& s : p.steps) {
      if (s.kind != stepkind::join) continue;
      const step& left = p.steps[s.left];
      const step& right = p.steps[s.right];
      reads(left);
      real = real || (left.operand() && left.kind != stepkind::temp);
      if (s.shape.product() && real && right.kind != stepkind::temp && !left.result.empty() &&
          !right.result.empty()) {
        const bool meant = !read.count(r_->atoms[right.atom].name) &&
                           !sharesname(left.result, right.result) && !sharesvariable(right);
        add(meant ? findingkind::productnote : findingkind::product, itemcolumn(right),
            {rulename(), item(right), columnlist(left.result), columnlist(right.result)});
      }
      real = real || right.kind != stepkind::temp;
      reads(right);
    }
  }
  static bool sharesname(const shape& a, const shape& b) {
    for (const column& x : a)
      for (const column& y : b)
        if (x.name == y.name) return true;
    return false;
  }

  // Comparisons < and > with a number on a column of numbers of other
  // widths, where the data shows a value that bytes and numbers order
  // differently: one finding per comparison, with that value.
  void checknumbers(const plan& p) {
    std::unordered_set<idx> told;
    for (const step& s : p.steps) {
      if (s.kind != stepkind::condition || (s.op != '<' && s.op != '>') || !isnumber(s.value) ||
          s.relation >= files_.size() || held_.derivedby(s.relation) != 0 || told.count(s.cond))
        continue;
      const relationshape& r = files_[s.relation];
      if (s.tested >= r.facts.size() || !r.facts[s.tested].numbers) continue;
      const std::string example = misordered(r.facts[s.tested], s.op, s.value);
      if (example.empty()) continue;
      told.insert(s.cond);
      const bool passes = passesbytes(example, s.op, s.value);
      const std::string op(1, example.compare(s.value) > 0 ? '>' : '<');
      add(findingkind::numberwidth, condcolumn(s.cond),
          {rulename(), r_->conds[s.cond].text, r.cols[s.tested].name, r.name, example, op, s.value,
           passes ? "passes" : "fails"});
    }
  }
  // A value kept in `f`, of another width than `c`, that passes `op` as
  // bytes but not as a number or the other way round; empty when none.
  static std::string misordered(const columnfacts& f, char op, const std::string& c) {
    for (idx n = 1; n < f.least.size(); ++n) {
      if (n == c.size()) continue;
      for (const std::string* v : {&f.least[n], &f.most[n]})
        if (!v->empty() && passesbytes(*v, op, c) != passesnumbers(*v, op, c)) return *v;
    }
    return {};
  }

  // Where the relation at `position` comes from, as findings name it.
  std::string placeof(idx position) const {
    const idx rule = held_.derivedby(position);
    if (rule) return "rule " + std::to_string(rule);
    return position < files_.size() ? "line " + std::to_string(files_[position].line) : "";
  }

  // Atoms whose name several relations carry: which of them the plan's
  // selections read and which its head projections.
  void checksharednames(const plan& p) {
    for (idx k = 0; k < r_->atoms.size(); ++k) {
      const std::vector<idx>* found = held(r_->atoms[k].name);
      if (!found || found->size() < 2) continue;
      std::string lines, which;
      for (idx m : *found) lines += (lines.empty() ? "" : ", ") + placeof(m);
      bool selects = false;
      for (const step& s : p.steps)
        selects = selects ||
                  (s.atom == k && (s.kind == stepkind::constant || s.kind == stepkind::condition));
      if (selects)
        which = "its constants and comparisons select from the one of " + placeof(found->back()) +
                " only, ";
      which += "its head projection takes the one of " + placeof(found->front()) +
               " and the others on no column";
      add(findingkind::sharedname, atomcolumn(k),
          {rulename(), r_->atoms[k].name, std::to_string(found->size()), lines, which});
    }
  }

  // The findings that the rule's plan shows: comparisons no selection takes
  // up, products, the derived columns against the head, and the merge.
  void evaluate() {
    for (const step& s : p_.steps)
      if (s.kind == stepkind::temp)
        add(findingkind::freecondition, condcolumn(s.cond),
            {rulename(), r_->conds[s.cond].text, r_->conds[s.cond].variable});
    checkproducts(p_);
    checknumbers(p_);
    checksharednames(p_);
    const step& merge = p_.steps.back();
    const shape& derived = merge.result;
    if (derived.size() != r_->headvars.size())
      add(findingkind::headwidth, 1,
          {rulename(), counted(derived.size(), "column"), columnlist(derived),
           counted(r_->headvars.size(), "variable")});
    else if (merge.merge == mergekind::create && derived.empty())
      add(findingkind::nocolumns, 1, {rulename(), r_->headname});
    if (merge.merge == mergekind::create)
      held_.add(r_->headname, derived, number_);
    else if (merge.merge == mergekind::refuse)
      add(findingkind::mergewidth, 1,
          {rulename(), counted(derived.size(), "column"), r_->headname,
           std::to_string(merge.heldwidth)});
  }

  const std::vector<relationshape>& files_;
  schemalist held_;
  std::vector<finding> findings_;
  idx line_ = 0;
  idx number_ = 0;
  plan p_;                       // the rule's plan
  const rule* r_ = nullptr;      // the rule planned
  std::string_view text_;        // its line
  std::vector<bodyitem> items_;  // its body items, in line order
};

}  // namespace

rulecheck checkrules(const std::vector<ruleline>& rules,
                     const std::vector<relationshape>& relations) {
  checker c(relations);
  for (const ruleline& l : rules) c.checkline(l);
  return c.result();
}

}  // namespace relrules
