// The rule notation and its parser.
//
// A rule line is a head "name(V1,V2,...)", two separator characters that are
// not examined, and a body of items: atoms "rel(arg,...)" followed by one
// separator character, and comparisons "X>5" running to the next ",".
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace relrules {

struct rule {
  std::string headname;            // everything before the first "("
  std::vector<std::string> nm;     // head variables, in order
  std::vector<std::string> atoms;  // relation name of each body atom
  std::vector<std::string> args;   // arguments of all atoms, atom after atom
  std::vector<int> argkind;        // per argument: 1 variable, 0 constant
  std::vector<int> bounds{0};      // atom k's arguments: [bounds[k], bounds[k+1])
  std::vector<std::string> conds;  // comparison texts, in body order
};

// Parses one rule line. Returns nothing when the line has no "(" or no ")"
// after its first "(": such a line is no rule. Every other line parses; a
// body item cut off by the end of the line keeps what was read, and an item
// with none of "(", "=", "<", ">" before the end is dropped. The result always
// has one argkind per argument and one bound more than atoms, ascending and
// ending at the number of arguments.
std::optional<rule> parse(std::string_view text);

}  // namespace relrules
