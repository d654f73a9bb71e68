// The two SQL engines that --sql targets, driven through their shells the way
// a user runs a script: sqlite3 on an in-memory database, and psql against a
// PostgreSQL server that the tests start themselves (a temporary data
// directory, UTF8 and the C locale, a Unix socket only, as a non-root user)
// and stop at the end.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "testutil.h"

namespace relrules::test {

// An engine runs a script and returns what its shell printed.
class sqlengine {
 public:
  virtual ~sqlengine() = default;
  virtual std::string dialect() const = 0;  // the --sql value
  // Runs the script in a fresh, empty database; status 0 only when every
  // statement succeeded.
  virtual shellrun runscript(const std::string& scriptpath) = 0;
  // What runscript gives for each script, in order. An engine may run them
  // in one shell session, each after a reset to a fresh database; when that
  // session fails, every script is run alone, so each result holds its own
  // status and messages.
  virtual std::vector<shellrun> runscripts(const std::vector<std::string>& scriptpaths);
  // Runs the script in the engine's one kept database, which holds what
  // earlier calls left in it (a database file for sqlite3, a database of
  // the server for PostgreSQL); one shell session per call.
  virtual shellrun runkept(const std::string& scriptpath) = 0;
};

// sqlite3 :memory: < script (with -bail). Null when sqlite3 is missing;
// `why` then says so.
std::unique_ptr<sqlengine> startsqlite(std::string& why);

// A PostgreSQL server of its own, stopped and removed when the engine is
// destroyed; its data directory a copy of the cluster kept in the folder
// $RELRULES_PGCLUSTER (made there once) when that is set. Null when the
// server cannot be set up; `why` then says why.
std::unique_ptr<sqlengine> startpostgres(std::string& why);

// The final listing of a run on `database`: the output file without the
// relations as first printed (found by a run of the same relations without
// rules, which prints them twice). Fails the calling test when a run fails.
std::string finallisting(const std::string& database);

}  // namespace relrules::test
