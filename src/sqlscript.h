// Translation of a database file into one SQL script that, run by the
// engine's shell (sqlite3, psql -A -t), prints the run's final listing byte
// for byte.
//
// The script creates a temporary table t1, t2, ... for every relation read,
// loads its rows, then runs one INSERT ... SELECT per rule, in file order,
// with the run's semantics (see eval.h): the operands of the rule's plan
// (see plan.h), column names and kinds included, become subqueries joined
// in the plan's order, a few at a time: the join so far is
// kept in a temporary table s1, s2, ... whenever the dialect's join width is
// reached, so that statements stay flat however many atoms a rule has. A
// rule that derives a new relation first creates its table. The last query's
// rows, each printed with a line end, are the final listing; then every
// table is dropped. Temporary tables belong to the session and shadow any
// table of the same name, so a script runs in any database, as often as
// wanted, and leaves nothing behind. Identifiers are generated (t1, s1, c1,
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
    columns,  // a relation, read, derived or met on the way, passes the engine's columns
  };
  why reason;
  std::string relation;  // the relation concerned (for a rule: its head)
  size_t row = 0;        // width: the row, counted from 1 in file order
  size_t values = 0;     // width: the row's number of values
  size_t columns = 0;    // width, columns: the relation's number of columns
};

struct sqltranslation {
  std::string script;                 // empty when refused
  std::optional<sqlrefusal> refused;  // set when there is no script
};

// Translates what the reading phase made of a database (rules and relations
// as read) for `dialect`. Refuses only in the cases of sqlrefusal;
// everything else translates.
sqltranslation translatesql(const readresult& db, const sqldialect& dialect);

}  // namespace relrules
