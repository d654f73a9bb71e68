// The program's modes, each over its own files: a run (DATABASE OUTPUT),
// --sql, --check, --explain, --profile-html, --help and --version. A mode
// opens and closes its files and checks its writers where their text ends:
// a writer only remembers its first error (writer.h), and here, in one
// place, that error becomes a failure, thrown like every other.
#include "modes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "budget.h"
#include "check.h"
#include "cli.h"
#include "explain.h"
#include "failure.h"
#include "load.h"
#include "messages.h"
#include "profile.h"
#include "progress.h"
#include "report.h"
#include "run.h"
#include "sqlcommand.h"
#include "writer.h"

namespace relrules {
namespace {

// True when `outpath` names the same regular file as the open database.
bool samefile(const struct stat& db, const char* outpath) {
  struct stat out;
  return S_ISREG(db.st_mode) && ::stat(outpath, &out) == 0 && out.st_dev == db.st_dev &&
         out.st_ino == db.st_ino;
}

// Throws the failure of standard output when `console` failed.
void checkconsole(const writer& console) {
  if (console.failed()) throw failure(errwriteconsole(std::strerror(console.error())));
}

// relrules --sql=DIALECT DATABASE: the script on standard output.
int sqlmain(const sqldialect& dialect, const std::string& dbpath) {
  writer console(STDOUT_FILENO);
  sqlcommand(dialect, readwhole(dbpath), console);
  console.flush();
  checkconsole(console);
  return exitok;
}

// relrules --check DATABASE: each finding as one line on standard error;
// nothing on standard output and no output file. Notes alone leave the
// status at 0.
int checkmain(const std::string& dbpath) {
  const std::shared_ptr<std::string> database = readwhole(dbpath);
  const std::vector<finding> found = checkdatabase(*database);
  writer errors(STDERR_FILENO);
  bool warned = false;
  for (const finding& f : found) {
    putline(errors, formatfinding(dbpath, f));
    warned = warned || !isnote(f);
  }
  return warned ? exitfound : exitok;
}

// relrules --explain DATABASE: every rule's plan on standard output.
int explainmain(const std::string& dbpath) {
  writer console(STDOUT_FILENO);
  explaindatabase(readwhole(dbpath), console);
  checkconsole(console);
  return exitok;
}

// relrules --profile-html PROFILE REPORT: the profile as one HTML page.
int reportmain(const std::string& profilepath, const std::string& reportpath) {
  std::string profile;
  const int in = ::open(profilepath.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) throw failure(errreadprofile(profilepath, std::strerror(errno)));
  for (char chunk[1 << 16];;) {
    const ssize_t n = ::read(in, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(in);
      throw failure(errreadprofile(profilepath, std::strerror(err)));
    }
    if (n == 0) break;
    profile.append(chunk, static_cast<size_t>(n));
  }
  ::close(in);
  const reportresult made = reportpage(profile);
  if (made.page.empty()) throw failure(errbadprofile(profilepath, made.badline, made.reason));
  const int fd = ::open(reportpath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) throw failure(errwritereport(reportpath, std::strerror(errno)));
  int err = 0;
  {
    writer out(fd);
    out.put(made.page);
    out.flush();
    err = out.error();
  }
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) throw failure(errwritereport(reportpath, std::strerror(err)));
  return exitok;
}

// What watches a run: --progress on standard error, --profile into its file.
class watchers {
 public:
  // Opens the profile file (throws failure when it cannot) and starts the
  // status line, as `command` asks; `size` is the database's.
  watchers(const commandline& command, uint64_t size) : profilepath_(command.profile) {
    if (!command.profile.empty()) {
      profilefd_ = ::open(command.profile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
      if (profilefd_ < 0) throw failure(errwriteprofile(command.profile, std::strerror(errno)));
      profileout_ = std::make_unique<writer>(profilefd_);
      profile_ = std::make_unique<profilewriter>(
          *profileout_, profilerun{command.database, size, command.settings.threads,
                                   command.settings.memory, command.settings.tmpdir});
    }
    if (command.progress) {
      statusout_ = std::make_unique<writer>(STDERR_FILENO);
      status_ = std::make_unique<progress>(*statusout_, ::isatty(STDERR_FILENO) == 1);
      status_->start();
    }
  }
  ~watchers() { (void)close(); }
  watchers(const watchers&) = delete;
  watchers& operator=(const watchers&) = delete;

  std::vector<runobserver*> observers() const {
    std::vector<runobserver*> all;
    if (status_) all.push_back(status_.get());
    if (profile_) all.push_back(profile_.get());
    return all;
  }
  // The status line steps aside for what the run writes on the same
  // terminal.
  void share(writer& console, writer& errors) const {
    if (!status_ || ::isatty(STDERR_FILENO) != 1) return;
    errors.share(status_.get());
    if (::isatty(STDOUT_FILENO) == 1) console.share(status_.get());
  }
  // Stops the status line and closes the profile file; the line of the
  // profile's failure, or empty.
  std::string close() {
    if (status_) status_->stop();
    if (profilefd_ < 0) return {};
    profileout_->flush();
    int err = profileout_->error();
    if (::close(profilefd_) != 0 && err == 0) err = errno;
    profilefd_ = -1;
    return err == 0 ? std::string() : errwriteprofile(profilepath_, std::strerror(err));
  }

 private:
  std::string profilepath_;
  std::unique_ptr<writer> statusout_;
  std::unique_ptr<progress> status_;
  int profilefd_ = -1;
  std::unique_ptr<writer> profileout_;
  std::unique_ptr<profilewriter> profile_;
};

// A second descriptor that reads the output file, so that a relation printed
// twice can be copied from its first printing; -1 unless the output is a
// regular file that can be opened for reading (never blocks on a FIFO: only
// a regular file is opened again, and it must be the same file).
int openreadback(int outfd, const char* outpath) {
  struct stat out {};
  if (::fstat(outfd, &out) != 0 || !S_ISREG(out.st_mode)) return -1;
  const int fd = ::open(outpath, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat back {};
  if (::fstat(fd, &back) != 0 || back.st_dev != out.st_dev || back.st_ino != out.st_ino) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The output file of a run, open for writing and, where it can be, for
// reading back; closed when it goes out of scope.
class outputfile {
 public:
  // Opens (creating or emptying) `path`; throws failure.
  explicit outputfile(const std::string& path) : path_(path) {
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0) throw failure(erropenout(path, std::strerror(errno)));
    backfd_ = openreadback(fd_, path.c_str());
    struct stat info {};
    regular_ = ::fstat(fd_, &info) == 0 && S_ISREG(info.st_mode);
  }
  ~outputfile() { closeall(); }
  outputfile(const outputfile&) = delete;
  outputfile& operator=(const outputfile&) = delete;
  int fd() const { return fd_; }
  int backfd() const { return backfd_; }
  // After a failure: drops what `out` still buffers and cuts the file after
  // the last relation that reached it completely.
  void cut(writer& out) const {
    out.discard();
    if (regular_) (void)::ftruncate(fd_, static_cast<off_t>(out.complete()));
  }
  // Closes the file; the errno of a failed close, else 0.
  int closeall() {
    int err = 0;
    if (fd_ >= 0 && ::close(fd_) != 0) err = errno;
    if (backfd_ >= 0) ::close(backfd_);
    fd_ = backfd_ = -1;
    return err;
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  int fd_ = -1;
  int backfd_ = -1;
  bool regular_ = false;
};

// Ends a run whose writing is over: the output's own failure, if any, is
// thrown, or added to `stopped` when the run had stopped with it.
void finishoutput(outputfile& file, writer& output, writer& console, failure* stopped) {
  console.flush();
  int outerr = output.error();
  if (stopped != nullptr || outerr != 0) file.cut(output);
  const int closeerr = file.closeall();
  if (outerr == 0) outerr = closeerr;
  std::vector<std::string> more;
  if (outerr != 0) more.push_back(errwriteout(file.path(), std::strerror(outerr)));
  if (console.failed()) more.push_back(errwriteconsole(std::strerror(console.error())));
  if (more.empty()) return;
  if (stopped != nullptr) {
    for (std::string& line : more) stopped->add(std::move(line));
    return;
  }
  failure f(more.front());
  for (size_t i = 1; i < more.size(); ++i) f.add(std::move(more[i]));
  throw f;
}

// relrules DATABASE OUTPUT.
int runmain(const commandline& command) {
  const options settings = withtemplimit(command.settings);
  loaded in = loaddatabase(command.database, settings);
  if (samefile(in.info, command.output.c_str()))
    throw failure(errsamefile(command.database, command.output));
  if (!command.profile.empty() && samefile(in.info, command.profile.c_str()))
    throw failure(errsamefile(command.database, command.profile));
  outputfile file(command.output);
  watchers watching(command, in.db->bytes.size());
  writer output(file.fd(), file.backfd());
  writer console(STDOUT_FILENO);
  writer errors(STDERR_FILENO);
  watching.share(console, errors);
  try {
    run(*in.db, settings, runio{output, console, errors, watching.observers()});
  } catch (failure& stopped) {
    const std::string profileerror = watching.close();
    in.db.reset();
    finishoutput(file, output, console, &stopped);
    if (!profileerror.empty()) stopped.add(profileerror);
    throw;
  }
  const std::string profileerror = watching.close();
  in.db.reset();
  output.flush();
  try {
    finishoutput(file, output, console, nullptr);
  } catch (failure& f) {
    if (!profileerror.empty()) f.add(profileerror);
    throw;
  }
  if (!profileerror.empty()) throw failure(profileerror);
  return exitok;
}

}  // namespace

int runmode(const std::vector<std::string>& args) {
  const commandline command = parseargs(args);
  switch (command.what) {
    case task::help: {
      writer console(STDOUT_FILENO);
      console.put(helptext());
      return exitok;
    }
    case task::version: {
      writer console(STDOUT_FILENO);
      putline(console, versiontext());
      return exitok;
    }
    case task::refuse:
      throw failure(command.complaint, command.status);
    case task::sql:
      return sqlmain(*command.dialect, command.database);
    case task::check:
      return checkmain(command.database);
    case task::explain:
      return explainmain(command.database);
    case task::report:
      return reportmain(command.database, command.output);
    case task::run:
      break;
  }
  return runmain(command);
}

}  // namespace relrules
