#include "sqlengines.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <utility>

namespace relrules::test {

namespace fs = std::filesystem;

std::vector<shellrun> sqlengine::runscripts(const std::vector<std::string>& scriptpaths) {
  std::vector<shellrun> runs;
  for (const std::string& path : scriptpaths) runs.push_back(runscript(path));
  return runs;
}

namespace {

// The outputs of a batch's scripts, each printed after a line `mark`, as
// runs that succeeded; empty when the session failed, wrote to standard
// error or printed other than `count` marks, each at a line's start.
std::vector<shellrun> splitbatch(const shellrun& all, const std::string& mark, size_t count) {
  if (all.status != 0 || !all.err.empty()) return {};
  const std::string line = mark + "\n";
  std::vector<size_t> starts;
  for (size_t at = all.out.find(line); at != std::string::npos; at = all.out.find(line, at + 1))
    if (at == 0 || all.out[at - 1] == '\n') starts.push_back(at);
  if (starts.size() != count || starts[0] != 0) return {};
  starts.push_back(all.out.size());
  std::vector<shellrun> runs;
  for (size_t k = 0; k < count; ++k) {
    const size_t from = starts[k] + line.size();
    runs.push_back({0, all.out.substr(from, starts[k + 1] - from), ""});
  }
  return runs;
}

// Quoted for an argument of a dot-command of sqlite3 such as .read.
std::string sqlitequoted(const std::string& s) {
  std::string q = "\"";
  for (char c : s) q += c == '"' || c == '\\' ? std::string("\\") + c : std::string(1, c);
  return q + "\"";
}

class sqlite : public sqlengine {
 public:
  std::string dialect() const override { return "sqlite"; }
  shellrun runscript(const std::string& scriptpath) override {
    return shell("sqlite3 -bail :memory: < " + shellquoted(scriptpath));
  }
  shellrun runkept(const std::string& scriptpath) override {
    return shell("sqlite3 -bail " + shellquoted(dir_.file("kept.db")) + " < " +
                 shellquoted(scriptpath));
  }

  // One shell for all, each script on a new in-memory database after a mark.
  std::vector<shellrun> runscripts(const std::vector<std::string>& scriptpaths) override {
    if (scriptpaths.size() < 2) return sqlengine::runscripts(scriptpaths);
    const std::string mark = "relrules-batch-" + std::to_string(++batches_);
    std::string batch;
    for (const std::string& path : scriptpaths)
      batch += ".open :memory:\n.print " + mark + "\n.read " + sqlitequoted(path) + "\n";
    writeall(dir_.file("batch.sql"), batch);
    const std::vector<shellrun> runs =
        splitbatch(runscript(dir_.file("batch.sql")), mark, scriptpaths.size());
    return runs.empty() ? sqlengine::runscripts(scriptpaths) : runs;
  }

 private:
  tempdir dir_;
  int batches_ = 0;  // runscripts calls that ran a batch
};

// The directory of PostgreSQL's server programs: where pg_ctl on the PATH
// leads (a link such as /usr/local/bin/pg_ctl followed to the folder that
// holds the server and its own psql), else Debian's
// /usr/lib/postgresql/VERSION/bin, 15 first.
std::string serverbin() {
  const shellrun onpath = shell("command -v pg_ctl");
  if (onpath.status == 0 && !onpath.out.empty()) {
    std::error_code ec;
    const fs::path found = onpath.out.substr(0, onpath.out.find('\n'));
    const fs::path real = fs::canonical(found, ec);
    return (ec ? found : real).parent_path().string();
  }
  for (const char* v : {"15", "16", "17", "14", "13"}) {
    const std::string dir = std::string("/usr/lib/postgresql/") + v + "/bin";
    if (fs::exists(dir + "/pg_ctl") && fs::exists(dir + "/initdb")) return dir;
  }
  return "";
}

// Quoted for an argument of a psql meta-command such as \i.
std::string psqlquoted(const std::string& s) {
  std::string q = "'";
  for (char c : s)
    q += c == '\'' ? std::string("''") : c == '\\' ? std::string("\\\\") : std::string(1, c);
  return q + "'";
}

class postgres : public sqlengine {
 public:
  ~postgres() override {
    if (started_)
      shell(as_ + shellquoted(bin_ + "/pg_ctl") + " -D " + data() + " -m immediate -w stop");
  }

  std::string dialect() const override { return "postgres"; }

  // Sets the server up; returns why it failed, or "" when it runs.
  std::string start() {
    bin_ = serverbin();
    if (bin_.empty()) return "PostgreSQL's server programs (pg_ctl, initdb) are not installed";
    // The client beside the server programs when it is there: Debian's psql
    // on the PATH is a Perl script that picks a version, which cost more
    // than most scripts' run.
    psql_ = fs::exists(bin_ + "/psql") ? bin_ + "/psql" : "psql";
    if (psql_ == "psql" && !haveprogram("psql")) return "psql is not installed";
    // The server refuses to run as root: it then runs as the user postgres.
    if (::geteuid() == 0) {
      const passwd* pw = ::getpwnam("postgres");
      if (!pw) return "running as root and there is no user postgres to run the server";
      owner_ = {pw->pw_uid, pw->pw_gid};
      if (!chowned(dir_.path())) return "cannot chown the data directory";
      as_ = "runuser -u postgres -- ";
    }
    // A copy of the build's cluster when there is one; when that fails, or
    // the server does not start on it, a cluster of its own (and the kept
    // one is made anew by the next process).
    const char* cluster = std::getenv("RELRULES_PGCLUSTER");
    if (cluster && *cluster && copycluster(cluster)) {
      if (startserver().empty()) return "";
      forgetcluster(cluster);
    }
    std::error_code ec;
    fs::remove_all(dir_.file("data"), ec);
    const shellrun init = initdb(data());
    if (init.status != 0) return "initdb failed: " + init.err;
    return startserver();
  }

  shellrun runscript(const std::string& scriptpath) override {
    // Each script starts from an empty schema; notices stay off.
    return psql("postgres", "-c 'DROP SCHEMA public CASCADE; CREATE SCHEMA public;' -f " +
                                shellquoted(scriptpath));
  }

  // One session for all: a connection costs more than most scripts. Before
  // each script the session is reset to what a new one over an empty schema
  // has (no temporary tables, the settings as connected) and prints a mark.
  std::vector<shellrun> runscripts(const std::vector<std::string>& scriptpaths) override {
    if (scriptpaths.size() < 2) return sqlengine::runscripts(scriptpaths);
    const std::string mark = "relrules-batch-" + std::to_string(++batches_);
    std::string batch;
    for (const std::string& path : scriptpaths)
      batch += "\\echo " + mark +
               "\nDISCARD ALL;\nDROP SCHEMA public CASCADE;\nCREATE SCHEMA public;\n\\i " +
               psqlquoted(path) + "\n";
    tempdir dir;
    writeall(dir.file("batch.sql"), batch);
    const std::vector<shellrun> runs = splitbatch(
        psql("postgres", "-f " + shellquoted(dir.file("batch.sql"))), mark, scriptpaths.size());
    return runs.empty() ? sqlengine::runscripts(scriptpaths) : runs;
  }

  shellrun runkept(const std::string& scriptpath) override {
    if (!kept_) {
      const shellrun made = psql("postgres", "-c 'CREATE DATABASE kept'");
      if (made.status != 0) return made;
      kept_ = true;
    }
    return psql("kept", "-f " + shellquoted(scriptpath));
  }

 private:
  std::string data() const { return shellquoted(dir_.file("data")); }

  // Made for the tests' engine: UTF8, the C locale, no passwords, and
  // nothing synced to disk: a server's data directory is thrown away at the
  // end, and a kept cluster that does not start is made anew.
  shellrun initdb(const std::string& quoteddir) {
    return shell(as_ + shellquoted(bin_ + "/initdb") + " -D " + quoteddir +
                 " --encoding=UTF8 --locale=C -A trust -U postgres --no-sync");
  }

  // Gives `path` to the user postgres when the server runs as that user.
  bool chowned(const std::string& path) const {
    return !owner_ || ::chown(path.c_str(), owner_->first, owner_->second) == 0;
  }

  // Copies the cluster kept in `cluster`/data as this server's data
  // directory, after making it there when it is missing or was made by other
  // server programs. Under a lock on the folder: the test's shards start
  // side by side, and the first makes it while the others wait.
  bool copycluster(const std::string& cluster) {
    std::error_code ec;
    fs::create_directories(cluster, ec);
    const int lock = lockcluster(cluster);
    if (lock < 0) return false;
    const bool copied = keptcluster(cluster) &&
                        shell("cp -a " + shellquoted(cluster + "/data") + " " + data()).status == 0;
    ::close(lock);
    return copied;
  }

  // Marks the kept cluster as not made, under the lock.
  void forgetcluster(const std::string& cluster) {
    const int lock = lockcluster(cluster);
    if (lock < 0) return;
    std::error_code ec;
    fs::remove(cluster + "/made", ec);
    ::close(lock);
  }

  // An open descriptor holding the folder's lock (released by closing it),
  // or -1.
  static int lockcluster(const std::string& cluster) {
    const int lock = ::open((cluster + "/lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lock >= 0 && ::flock(lock, LOCK_EX) != 0) {
      ::close(lock);
      return -1;
    }
    return lock;
  }

  // True when `cluster`/data was made by initdb of these server programs,
  // making it when not; the file `cluster`/made names those programs.
  bool keptcluster(const std::string& cluster) {
    const std::string made = cluster + "/made";
    if (readall(made) == bin_ && fs::exists(cluster + "/data/PG_VERSION")) return true;
    std::error_code ec;
    fs::remove(made, ec);
    fs::remove_all(cluster + "/data", ec);
    if (!chowned(cluster) || initdb(shellquoted(cluster + "/data")).status != 0) return false;
    writeall(made, bin_);
    return true;
  }

  std::string startserver() {
    const shellrun up =
        shell(as_ + shellquoted(bin_ + "/pg_ctl") + " -D " + data() + " -l " +
              shellquoted(dir_.file("log")) + " -w -o " +
              shellquoted("-c listen_addresses='' -c fsync=off -k " + dir_.path()) + " start");
    if (up.status != 0) return "the server did not start: " + up.err + readall(dir_.file("log"));
    started_ = true;
    return "";
  }

  shellrun psql(const std::string& database, const std::string& args) {
    return shell("PGOPTIONS='-c client_min_messages=warning' " + shellquoted(psql_) +
                 " -X -q -A -t -v ON_ERROR_STOP=1 -h " + shellquoted(dir_.path()) +
                 " -U postgres -d " + database + " " + args);
  }

  tempdir dir_;
  std::string bin_;
  std::string psql_;                              // the client program
  std::string as_;                                // runs a server program as its owner
  std::optional<std::pair<uid_t, gid_t>> owner_;  // the user postgres, when running as root
  bool started_ = false;
  bool kept_ = false;  // the database "kept" exists
  int batches_ = 0;    // runscripts calls that ran a batch
};

}  // namespace

std::unique_ptr<sqlengine> startsqlite(std::string& why) {
  if (!haveprogram("sqlite3")) {
    why = "sqlite3 is not installed";
    return nullptr;
  }
  return std::make_unique<sqlite>();
}

std::unique_ptr<sqlengine> startpostgres(std::string& why) {
  auto pg = std::make_unique<postgres>();
  why = pg->start();
  if (!why.empty()) return nullptr;
  return pg;
}

std::string finallisting(const std::string& database) {
  tempdir dir;
  // The same relations with an empty rules block: printed twice.
  std::string norules = "\n";
  if (!database.empty() && database[0] != '\n') {
    const size_t end = database.find("\n\n");
    if (end != std::string::npos) norules += database.substr(end + 2);
  } else {
    norules = database;
  }
  writeall(dir.file("db"), database);
  writeall(dir.file("norules"), norules);
  const runresult full = runbinary({dir.file("db"), dir.file("out")});
  const runresult twice = runbinary({dir.file("norules"), dir.file("twice")});
  EXPECT_EQ(full.status, 0);
  EXPECT_EQ(twice.status, 0);
  const std::string out = readall(dir.file("out")), doubled = readall(dir.file("twice"));
  const std::string first = doubled.substr(0, doubled.size() / 2);
  EXPECT_EQ(doubled, first + first);
  EXPECT_EQ(out.substr(0, first.size()), first);
  return out.substr(first.size());
}

}  // namespace relrules::test
