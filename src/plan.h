// A rule's plan: the steps the run takes for one rule (which relations it
// reads, with which columns and kinds, how the operands join, where the
// result goes, and the lines it prints), worked out from the columns of the
// held relations alone. The run executes it over rows, --check reads its
// findings off it and --sql writes it as SQL.
#pragma once

#include <limits>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "column.h"
#include "rule.h"

namespace relrules {

// The relations a rule can read, as a list in the run's catalogue order:
// those of the file, then each derived one.
class schemas {
 public:
  virtual ~schemas() = default;
  // Positions of the relations named `name`, ascending; empty when none.
  virtual const std::vector<idx>& positions(const std::string& name) const = 0;
  // The columns and kinds of the relation at `position`.
  virtual columns columnsat(idx position) const = 0;
  // Those at `picked`, in that order (a position past the last column gives
  // an empty column).
  virtual columns pickedcolumns(idx position, const std::vector<idx>& picked) const;
  // The number of columns of the relation at `position`.
  virtual idx widthat(idx position) const { return columnsat(position).size(); }
  // The rule that derived the relation at `position`; 0 when it was read.
  virtual idx derivedby(idx position) const = 0;
};

// A list of columns by name, for the checker, the SQL script and tests.
class schemalist : public schemas {
 public:
  // `extrakinds`: those of a relation read from a file past its header's
  // columns (table.h), which a position picked past the header takes.
  void add(std::string name, columns cols, idx rule = 0, std::vector<int32_t> extrakinds = {});
  idx size() const { return entries_.size(); }
  const std::string& nameat(idx position) const { return entries_[position].name; }
  const std::vector<idx>& positions(const std::string& name) const override;
  columns columnsat(idx position) const override { return entries_[position].cols; }
  columns pickedcolumns(idx position, const std::vector<idx>& picked) const override;
  idx widthat(idx position) const override { return entries_[position].cols.size(); }
  idx derivedby(idx position) const override { return entries_[position].rule; }

 private:
  struct entry {
    std::string name;
    columns cols;
    idx rule;
    std::vector<int32_t> extrakinds;
  };
  std::vector<entry> entries_;
  std::unordered_map<std::string, std::vector<idx>> byname_;
  std::vector<idx> none_;
};

inline constexpr idx norelation = std::numeric_limits<idx>::max();

enum class stepkind {
  missing,    // an atom naming no relation: a warning, no operand
  constant,   // the rows of a relation whose column equals an atom's constant
  condition,  // the rows of a relation whose column passes a comparison
  temp,       // a one-row relation holding a comparison no selection took up
  head,       // a relation projected on the positions of the head's variables
  join,       // the result so far joined with the next operand
  merge,      // the result stored as a new relation, or added to a held one
};

enum class mergekind { create, append, refuse };

struct step {
  stepkind kind = stepkind::missing;
  idx atom = 0;                // the atom it comes from (missing, constant, condition, head)
  idx cond = 0;                // the comparison it comes from (condition, temp)
  idx relation = norelation;   // the relation it reads (constant, condition, head)
  std::string reads;           // that relation (or merge's target) as the plan text names it
  idx tested = 0;              // the column compared (constant, condition)
  char op = '=';               // the comparison (constant, condition)
  std::string value;           // the constant or comparison value; temp: its one value
  std::vector<idx> positions;  // the columns kept, in order (constant, condition, head;
                               // a join by the left's value: of the right)
  idx left = 0, right = 0;     // join: the steps joined
  joinshape shape;             // join: its matched pairs (its columns are in `result`)
  mergekind merge = mergekind::create;
  idx target = norelation;            // merge: the relation rows are added to
  idx heldwidth = 0;                  // merge: that relation's number of columns
  columns result;                     // the step's columns and kinds
  std::vector<std::string> warnings;  // warning lines printed before the step
  std::string removed;  // set when a rewrite took the step out: why its result is not needed
  // join: done as a selection of the left by the right's one value, or, when
  // `valueleft`, of the right by the left's, kept on `positions`.
  bool byvalue = false;
  bool valueleft = false;
  bool operand() const {
    return kind != stepkind::missing && kind != stepkind::join && kind != stepkind::merge;
  }
};

// Where a rule stands in the file.
struct ruleplace {
  idx number = 0;  // from 1
  idx line = 0;    // from 1
  std::string text;
};

struct plan {
  ruleplace place;
  rule source;              // the rule planned
  std::string head;         // the derived relation's name
  std::vector<step> steps;  // in execution order; operands, then joins, then the merge
  idx result = norelation;  // the step whose result is merged; none: no operand
};

// The plan of `r`, the rule at `place`, over the relations `held`. Pure: no
// rows are read and nothing is printed.
plan planrule(rule r, const ruleplace& place, const schemas& held);

// The console lines the run prints before step `s` of `p` (a condition's
// diagnostics) and after it, made when asked: most plans are never run.
std::vector<std::string> linesbefore(const plan& p, const step& s);
std::vector<std::string> linesafter(const step& s);

// Rewrites `p` into a plan that prints the same lines and derives the same
// relation with less work; steps taken out stay, marked removed.
void rewrite(plan& p);

// The plan as text, one line for the rule and one per step (the format is
// described in the manual page).
std::string dumpplan(const plan& p);
// dumpplan(p) appended to `out`.
void dumpplan(const plan& p, std::string& out);

// Step `n` of `p` as dumpplan writes it, without its number and warnings.
std::string describestep(const plan& p, idx n);

// A short name for the kind of `s`: "constant", "condition", "one-row",
// "head", "join", "semi-join", "product", "merge" or "no relation".
std::string_view stepname(const step& s);

}  // namespace relrules
