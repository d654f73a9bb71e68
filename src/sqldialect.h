// The SQL engines that a translated script targets, and everything in which
// their scripts differ. The translator (sqlscript.h) is written once against
// these traits; a new engine is one more entry in the table of sqldialect.cpp.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace relrules {

struct sqldialect {
  std::string_view name;      // as given to --sql
  std::string_view preamble;  // statements that open the script (each line ends in "\n")
  std::string_view texttype;  // declared type of a value column: text that compares by bytes
  std::string_view collate;   // clause, with its leading blank, that makes a comparison or an
                              // ORDER BY key compare by bytes
  bool utf8only;              // the engine stores only valid UTF-8 text
  // The engine's limits, and how the script stays within them:
  size_t maxcolumns;  // columns of a table or a result; a wider relation is refused
  size_t joinwidth;   // FROM items joined in one SELECT before the join so far is kept in
                      // a temporary table (a flat chain however many atoms a rule has)
  size_t unionwidth;  // members of one UNION ALL before they are grouped
};

// The dialect called `name`, or null when there is none.
const sqldialect* finddialect(std::string_view name);

// The dialect names, in table order, separated by ", " (for messages).
std::string dialectnames();

}  // namespace relrules
