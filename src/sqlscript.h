// Translation of a database file into one SQL script that, run by the
// engine's shell (sqlite3, psql -A -t), prints the run's final listing byte
// for byte.
//
// The script creates a table t1, t2, ... for every relation read, loads its
// rows, then runs one INSERT ... SELECT per rule, in file order, with the
// run's semantics (see eval.h): the intermediate relations of a rule are
// worked out here, column names and kinds included, and become subqueries
// joined in the run's order. A rule that derives a new relation first
// creates its table. The last statement is a query whose rows, each printed
// with a line end, are the final listing. Identifiers are generated (t1, c1,
// o1, ...); names and values from the file appear only as string literals.
#pragma once

#include <optional>
#include <string>

#include "run.h"
#include "sqldialect.h"

namespace relrules {

// Why a database has no script.
struct sqlrefusal {
  enum class why {
    width,    // a row holds another number of values than the relation has columns
    nulbyte,  // a name or value holds a NUL byte
    notutf8,  // a name or value is not valid UTF-8, for an engine that needs it
  };
  why reason;
  std::string relation;  // the relation concerned (for a rule: its head)
  size_t row = 0;        // width: the row, counted from 1 in file order
  size_t values = 0;     // width: the row's number of values
  size_t columns = 0;    // width: the relation's number of columns
};

struct sqltranslation {
  std::string script;                 // empty when refused
  std::optional<sqlrefusal> refused;  // set when there is no script
};

// Translates what the reading phase made of a database (rules and relations
// as read) for `dialect`. Refuses only in the three cases of sqlrefusal;
// everything else translates.
sqltranslation translatesql(const readresult& db, const sqldialect& dialect);

}  // namespace relrules
