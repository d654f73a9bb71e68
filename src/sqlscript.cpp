#include "sqlscript.h"

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "column.h"
#include "plan.h"
#include "rule.h"

namespace relrules {
namespace {

// Rows per INSERT ... VALUES statement.
constexpr size_t kvaluesrows = 500;

bool validutf8(std::string_view s) {
  size_t i = 0;
  const size_t n = s.size();
  while (i < n) {
    const auto b = static_cast<unsigned char>(s[i]);
    size_t len;
    uint32_t cp;
    if (b < 0x80) {
      ++i;
      continue;
    } else if (b >= 0xC2 && b <= 0xDF) {
      len = 2;
      cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      len = 3;
      cp = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      len = 4;
      cp = b & 0x07;
    } else {
      return false;
    }
    if (i + len > n) return false;
    for (size_t k = 1; k < len; ++k) {
      const auto c = static_cast<unsigned char>(s[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3F);
    }
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += len;
  }
  return true;
}

// The parts run together.
std::string cat(std::initializer_list<std::string_view> parts) {
  std::string s;
  for (std::string_view p : parts) s += p;
  return s;
}

std::string col(size_t k) {  // column k, counted from 0
  std::string c = "c";
  c += std::to_string(k + 1);
  return c;
}

std::string joined(const std::vector<std::string>& parts, std::string_view sep) {
  std::string s;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) s += sep;
    s += parts[i];
  }
  return s;
}

// a || b || ... as a balanced tree, so that long rows stay shallow.
std::string concat(const std::vector<std::string>& parts, size_t from, size_t to) {
  if (to - from == 1) return parts[from];
  const size_t mid = from + (to - from) / 2;
  std::string s = "(";
  s += concat(parts, from, mid);
  s += " || ";
  s += concat(parts, mid, to);
  s += ")";
  return s;
}

// UNION ALL of `members` (each a SELECT of the same columns), nested so that
// no compound SELECT has more than `width` terms.
std::string unionall(std::vector<std::string> members, std::string_view cols, size_t width) {
  while (members.size() > width) {
    std::vector<std::string> grouped;
    for (size_t i = 0; i < members.size(); i += width) {
      std::vector<std::string> part;
      for (size_t k = i; k < std::min(members.size(), i + width); ++k)
        part.push_back(std::move(members[k]));
      grouped.push_back("SELECT " + std::string(cols) + " FROM (" + joined(part, "\nUNION ALL ") +
                        ") AS u" + std::to_string(grouped.size() + 1));
    }
    members = std::move(grouped);
  }
  return joined(members, "\nUNION ALL ");
}

// A relation as the script holds it: table `id` with columns c1, c2, ...
// (a relation without columns has one column c0, holding 1 per row).
struct relation {
  std::string name;
  std::vector<column> cols;
  std::string id;
  std::string header;  // literal: the header line, "name(" alone without columns
};

// An intermediate relation of a rule: its columns and a SELECT that yields
// them as c1, c2, ... (or c0 when it has none).
struct operand {
  std::vector<column> cols;
  std::string sql;
};

class translator {
 public:
  translator(const readresult& db, const sqldialect& d) : db_(db), d_(d) {}

  sqltranslation run() {
    out_ += d_.preamble;
    for (idx i = 0; i < db_.tables.size() && !refused_; ++i) load(db_.tables[i]);
    for (idx j = 0; j + 1 < db_.rules.size() && !refused_; ++j) translaterule(j + 1, db_.rules[j]);
    if (!refused_) listing();
    if (refused_) return {std::string(), refused_};
    return {std::move(out_), std::nullopt};
  }

 private:
  // A string literal for `s`; a NUL byte, or for a UTF-8 engine invalid
  // UTF-8, refuses the translation in the name of relation `owner`.
  std::string literal(std::string_view s, const std::string& owner) {
    if (!refused_) {
      if (s.find('\0') != std::string_view::npos)
        refused_ = sqlrefusal{sqlrefusal::why::nulbyte, owner};
      else if (d_.utf8only && !validutf8(s))
        refused_ = sqlrefusal{sqlrefusal::why::notutf8, owner};
    }
    std::string q = "'";
    for (char c : s) {
      if (c == '\'') q += '\'';
      q += c;
    }
    q += '\'';
    return q;
  }

  std::string createtable(const relation& r) {
    std::vector<std::string> defs;
    for (size_t k = 0; k < r.cols.size(); ++k)
      defs.push_back(col(k) + " " + std::string(d_.texttype) + " NOT NULL");
    if (defs.empty()) defs.push_back("c0 INTEGER NOT NULL");
    return "CREATE TEMPORARY TABLE " + r.id + " (" + joined(defs, ", ") + ");\n";
  }

  std::string columnlist(const relation& r) const {
    if (r.cols.empty()) return "c0";
    std::vector<std::string> names;
    for (size_t k = 0; k < r.cols.size(); ++k) names.push_back(col(k));
    return joined(names, ", ");
  }

  relation& addrelation(std::string name, std::vector<column> cols) {
    fits(cols.size(), name);
    relation r{std::move(name), std::move(cols), cat({"t", std::to_string(rels_.size() + 1)}), {}};
    std::string h = r.name + "(";
    for (size_t k = 0; k < r.cols.size(); ++k)
      h += r.cols[k].name + (k + 1 < r.cols.size() ? "," : ")");
    r.header = literal(h, r.name);
    out_ += createtable(r);
    held_.add(r.name, r.cols, rule_);
    rels_.push_back(std::move(r));
    return rels_.back();
  }

  void load(const table& t) {
    const size_t n = t.width();
    for (idx i = 0; i < t.rowcount(); ++i)
      if (t.rowat(i).size() != n) {
        refused_ = sqlrefusal{sqlrefusal::why::width, t.name(), i + 1, t.rowat(i).size(), n};
        return;
      }
    const relation& r = addrelation(t.name(), t.header());
    if (n == 0) {
      if (t.rowcount() > 0) out_ += "INSERT INTO " + r.id + " (c0) VALUES (1);\n";
      return;
    }
    const std::string head = "INSERT INTO " + r.id + " (" + columnlist(r) + ") VALUES\n";
    for (idx i = 0; i < t.rowcount(); ++i) {
      out_ += i % kvaluesrows == 0 ? head : ",\n";
      const row values = t.rowat(i);
      std::vector<std::string> lits;
      for (value v : values) lits.push_back(literal(v, r.name));
      out_ += cat({"(", joined(lits, ", "), ")"});
      if ((i + 1) % kvaluesrows == 0 || i + 1 == t.rowcount()) out_ += ";\n";
    }
  }

  // The relation `source` reduced to `positions`, of the rows whose column
  // `tested` compares with `constant` as `op` says (no test when op is
  // none of = < >). Positions past the relation's columns read as a column
  // of empty name and kind 0 whose values are empty; a missing relation
  // gives no columns and no rows.
  operand selection(const relation* source, const std::vector<idx>& positions, char op = 0,
                    std::string_view constant = {}, idx tested = 0) {
    if (!source) return {{}, "SELECT 1 AS c0 WHERE 1 = 0"};
    const size_t n = source->cols.size();
    auto ref = [&](idx p) { return p < n ? col(p) : std::string("''"); };
    operand o;
    std::vector<std::string> exprs;
    for (size_t k = 0; k < positions.size(); ++k) {
      const idx p = positions[k];
      o.cols.push_back(p < n ? source->cols[p] : column{});
      exprs.push_back(ref(p) + " AS " + col(k));
    }
    if (exprs.empty()) exprs.push_back("1 AS c0");
    o.sql = "SELECT " + joined(exprs, ", ") + " FROM " + source->id;
    if (op == '=' || op == '<' || op == '>')
      o.sql += " WHERE " + ref(tested) + " " + op + " " + literal(constant, head_) +
               std::string(d_.collate);
    return o;
  }

  // The operands of plan `p`, in the run's order (steps a rewrite took out
  // included: the script follows the plan as planned).
  std::vector<operand> operands(const plan& p) {
    std::vector<operand> ops;
    for (const step& s : p.steps) {
      const relation* source = s.relation == norelation ? nullptr : &rels_[s.relation];
      switch (s.kind) {
        case stepkind::constant:
        case stepkind::condition:
          ops.push_back(selection(source, s.positions, s.op, s.value, s.tested));
          break;
        case stepkind::temp:
          ops.push_back({s.result, "SELECT " + literal(s.value, head_) + " AS c1"});
          break;
        case stepkind::head:
          ops.push_back(selection(source, s.positions));
          break;
        default:
          break;
      }
    }
    return ops;
  }

  // The join of a rule's operands, folded left to right as the run does:
  // each derived column is a reference into one FROM item.
  struct joinstate {
    std::vector<column> cols;
    std::vector<std::string> refs;
    std::vector<std::string> from;
    std::vector<std::string> where;

    std::string select(bool distinct) const {
      std::vector<std::string> exprs;
      for (size_t k = 0; k < refs.size(); ++k) exprs.push_back(refs[k] + " AS " + col(k));
      if (exprs.empty()) exprs.push_back("1 AS c0");
      std::string s = std::string("SELECT ") + (distinct ? "DISTINCT " : "") + joined(exprs, ", ") +
                      "\nFROM " + joined(from, ",\n  ");
      if (!where.empty()) s += "\nWHERE " + joined(where, "\n  AND ");
      return s;
    }
  };

  // Refuses, in the name of `owner`, a relation of more columns than the
  // engine allows.
  void fits(size_t columns, const std::string& owner) {
    if (!refused_ && columns > d_.maxcolumns)
      refused_ = sqlrefusal{sqlrefusal::why::columns, owner, 0, 0, columns};
  }

  // Keeps the join so far in a temporary table of its own, which the next
  // SELECT starts from.
  void keep(joinstate& j) {
    const std::string id = cat({"s", std::to_string(steps_.size() + 1)});
    steps_.push_back(id);
    pending_ += cat({"CREATE TEMPORARY TABLE ", id, " AS\n", j.select(true), ";\n"});
    j.from = {id};
    j.where.clear();
    for (size_t k = 0; k < j.refs.size(); ++k) j.refs[k] = cat({id, ".", col(k)});
  }

  // Adds operand `o` to the join, matched as `shape` says (the plan's join
  // step); the first operand has none and keeps all its columns.
  void fold(joinstate& j, const operand& o, const joinshape* shape) {
    fits(o.cols.size(), head_);
    if (j.from.size() >= d_.joinwidth) keep(j);
    std::string alias = "o";
    alias += std::to_string(++aliases_);
    j.from.push_back(cat({"(", o.sql, ") AS ", alias}));
    if (shape) {
      for (const matchpair& m : shape->pairs)
        j.where.push_back(cat({j.refs[m.left], " = ", alias, ".", col(m.right), d_.collate}));
    }
    const std::vector<idx> kept = shape ? shape->rightkept : allcolumns(o.cols.size());
    for (const idx r : kept) {
      j.cols.push_back(o.cols[r]);
      j.refs.push_back(cat({alias, ".", col(r)}));
    }
    fits(j.cols.size(), head_);
  }

  void translaterule(idx number, const std::string& line) {
    const std::optional<rule> parsed = parse(line);
    const std::string tag = "-- rule " + std::to_string(number);
    rule_ = number;
    if (!parsed) {
      out_ += tag + ": no head; skipped\n";
      return;
    }
    const rule& r = *parsed;
    head_ = r.headname;
    aliases_ = 0;
    steps_.clear();
    pending_.clear();
    joinstate j;
    const plan p = planrule(r, ruleplace{number, number, line}, held_);
    // Join k of the plan joins the operands before it with operand k + 1.
    std::vector<const joinshape*> shapes{nullptr};
    for (const step& s : p.steps)
      if (s.kind == stepkind::join) shapes.push_back(&s.shape);
    const std::vector<operand> ops = operands(p);
    for (size_t k = 0; k < ops.size(); ++k) fold(j, ops[k], shapes[k]);
    const step& merge = p.steps.back();
    relation* target = merge.merge == mergekind::create ? nullptr : &rels_[merge.target];
    if (merge.merge == mergekind::refuse) {
      out_ += tag + ": another number of columns than the held relation; no rows added\n";
      return;
    }
    out_ += tag + "\n";
    if (!target) target = &addrelation(r.headname, j.cols);
    if (j.from.empty()) return;  // no operand: no rows
    out_ += pending_;
    out_ +=
        "INSERT INTO " + target->id + " (" + columnlist(*target) + ")\n" + j.select(true) + ";\n";
    for (const std::string& id : steps_) out_ += "DROP TABLE " + id + ";\n";
  }

  // The final query: per relation, in list order, its header, its distinct
  // rows in byte order as lines of the text form, and the empty line.
  void listing() {
    std::vector<std::string> members;
    auto member = [&](size_t rel, int part, std::string_view key, std::string_view line,
                      std::string_view from) {
      members.push_back(cat({"SELECT ", std::to_string(rel + 1), " AS r, ", std::to_string(part),
                             " AS s, ", key, " AS k, ", line, " AS line", from}));
    };
    for (size_t i = 0; i < rels_.size(); ++i) {
      const relation& r = rels_[i];
      const std::string distinct =
          cat({" FROM (SELECT DISTINCT ", columnlist(r), " FROM ", r.id, ") AS d"});
      member(i, 0, "0", r.header, "");
      if (r.cols.empty()) {
        // The header has no line end: its own line is the empty line of
        // the one row there can be, or else the one that ends the relation.
        member(i, 1, "0", "''", distinct);
        continue;
      }
      std::vector<std::string> keys, parts;
      for (size_t k = 0; k < r.cols.size(); ++k) {
        keys.push_back(col(k) + std::string(d_.collate));
        if (k) parts.push_back("','");
        parts.push_back(r.cols[k].kind > 0 ? cat({"'''' || ", col(k), " || ''''"}) : col(k));
      }
      member(i, 1, cat({"ROW_NUMBER() OVER (ORDER BY ", joined(keys, ", "), ")"}),
             concat(parts, 0, parts.size()), distinct);
      member(i, 2, "0", "''", "");
    }
    if (members.empty()) {
      out_ += "SELECT '' AS line WHERE 1 = 0;\n";
      return;
    }
    out_ += "SELECT line FROM (\n" + unionall(std::move(members), "r, s, k, line", d_.unionwidth) +
            "\n) AS listing\nORDER BY r, s, k;\n";
    for (const relation& r : rels_) out_ += "DROP TABLE " + r.id + ";\n";
  }

  const readresult& db_;
  const sqldialect& d_;
  std::string out_;
  std::vector<relation> rels_;
  schemalist held_;  // rels_' names and columns, for planning
  idx rule_ = 0;     // the rule being translated; 0 while loading
  std::optional<sqlrefusal> refused_;
  std::string head_;                // head of the rule being translated
  size_t aliases_ = 0;              // FROM items named so far in the rule
  std::vector<std::string> steps_;  // the rule's temporary tables of the join so far
  std::string pending_;             // the statements that fill them
};

}  // namespace

sqltranslation translatesql(const readresult& db, const sqldialect& dialect) {
  return translator(db, dialect).run();
}

}  // namespace relrules
