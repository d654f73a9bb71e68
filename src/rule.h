// The rule notation and its parser.
//
// A rule line is a head "name(V1,V2,...)", two separator characters that are
// not examined, and a body of items: atoms "rel(arg,...)" followed by one
// separator character, and comparisons "X>5" running to the next ",".
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "idx.h"

namespace relrules {

// Where a part stands in its rule line: byte offsets [begin, end).
struct span {
  idx begin = 0, end = 0;
  bool operator==(const span&) const = default;
};

// An atom argument: a variable names a column to keep, a constant selects
// rows whose column at its position equals it.
enum class argkind { constant = 0, variable = 1 };

// The parts below compare equal by what they say, whatever their spans: a
// rule written out again and parsed is the same rule.
struct argument {
  std::string text;  // as written; a quoted constant without its quotes
  argkind kind;
  span at{};  // a quoted one from its opening quote past its closing one (or to the end)
  bool isvariable() const { return kind == argkind::variable; }
  bool operator==(const argument& o) const { return text == o.text && kind == o.kind; }
};

struct atom {
  std::string name;            // the relation it reads
  std::vector<argument> args;  // argument j stands for column j of the relation
  idx first = 0;               // rule-wide number of args[0]: args of earlier atoms
  span at{};                   // the item, name to ")" (or to the end of a line cut off)
  span nameat{};               // the name
  bool operator==(const atom& o) const {
    return name == o.name && args == o.args && first == o.first;
  }
};

// A comparison item: its first byte names the variable, the second is
// the operator, the rest is the value, compared as bytes.
struct condition {
  std::string text;      // the item as written
  std::string variable;  // character 0, as a one-character string (empty for "")
  char op = '\0';        // character 1; '\0' when the text is shorter (passes every row)
  std::string value;     // characters from 2 on, quotes included
  bool quoted = false;   // the fourth character is a single quote
  span at{};             // the item (set by the parser)
  bool operator==(const condition& o) const {
    return text == o.text && variable == o.variable && op == o.op && value == o.value &&
           quoted == o.quoted;
  }
};

struct rule {
  std::string headname;               // everything before the first "("
  std::vector<std::string> headvars;  // the head's variables, in order
  std::vector<atom> atoms;            // body atoms, in body order
  std::vector<condition> conds;       // comparisons, in body order
  std::vector<span> headvarsat;       // where each head variable stands
  idx headclose = 0;                  // the offset of the head's ")"
  // The item dropped, which runs to the end of the line (so a rule has at
  // most one); empty when none.
  span dropped;

  // Arguments of all atoms together; argument w of the rule is
  // atoms[k].args[w - atoms[k].first] for the atom k that holds it.
  idx argcount() const { return atoms.empty() ? 0 : atoms.back().first + atoms.back().args.size(); }
  bool operator==(const rule& o) const {
    return headname == o.headname && headvars == o.headvars && atoms == o.atoms && conds == o.conds;
  }
};

// Splits a comparison text into its parts.
condition makecondition(std::string text);

// Parses one rule line. Returns nothing when the line has no "(" or no ")"
// after its first "(": such a line is no rule. Every other line parses; a
// body item cut off by the end of the line keeps what was read, and an item
// with none of "(", "=", "<", ">" before the end is dropped. Every part
// records its span in `text`.
std::optional<rule> parse(std::string_view text);

}  // namespace relrules
