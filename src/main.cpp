// relrules [OPTION]... DATABASE OUTPUT: the command-line driver. It reads the
// command line (cli.h), reads the database file, opens the output file, hands
// over to run(), and turns failures into one line on standard error and an
// exit status.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "bigmemory.h"
#include "budget.h"
#include "check.h"
#include "cli.h"
#include "mappedfile.h"
#include "messages.h"
#include "parallel.h"
#include "run.h"
#include "sqlcommand.h"
#include "tempfile.h"
#include "writer.h"

namespace relrules {
namespace {

// One line on standard error.
void complain(std::string_view text) {
  writer errors(STDERR_FILENO);
  putline(errors, text);
}

// Closes a descriptor when it goes out of scope, keeping errno.
struct fdcloser {
  int fd;
  ~fdcloser() {
    const int err = errno;
    ::close(fd);
    errno = err;
  }
};

// Reads everything left in `fd` (described by `info`); on failure returns
// null with errno set. A regular file is read straight into a buffer of its
// size (huge pages advised); anything else, or a file that grows meanwhile,
// in chunks.
std::shared_ptr<std::string> readall(int fd, const struct stat& info) {
  auto bytes = std::make_shared<std::string>();
  size_t expect = 0;
  if (S_ISREG(info.st_mode) && info.st_size > 0) expect = static_cast<size_t>(info.st_size);
  bytes->reserve(expect + 1);
  advisehuge(bytes->data(), bytes->capacity());
  bytes->resize(expect);
  size_t have = 0;
  for (;;) {
    char probe[1 << 12];
    const bool full = have == bytes->size();  // read on into a small buffer
    const ssize_t n = full ? ::read(fd, probe, sizeof probe)
                           : ::read(fd, bytes->data() + have, bytes->size() - have);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return nullptr;
    }
    if (full) {
      bytes->append(probe, static_cast<size_t>(n));
      if (bytes->size() < bytes->capacity()) bytes->resize(bytes->capacity());
    }
    have += static_cast<size_t>(n);
  }
  bytes->resize(have);
  return bytes;
}

// Reads the whole file at `path`; on failure returns null with errno set.
std::shared_ptr<std::string> readfile(const char* path, struct stat& info) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  const fdcloser closer{fd};
  if (::fstat(fd, &info) != 0) return nullptr;
  return readall(fd, info);
}

// A database held by a mapping of `fd`'s first `size` bytes; null with errno
// set on failure.
std::unique_ptr<database> mapped(int fd, size_t size) {
  std::shared_ptr<mappedfile> map = mappedfile::map(fd, size);
  if (!map) return nullptr;
  auto db = std::make_unique<database>();
  db->bytes = map->bytes();
  db->readpast = [m = map.get()](idx from, idx to) { m->letgo(from, to); };
  db->owner = std::move(map);
  return db;
}

// A database held in `bytes`.
std::unique_ptr<database> inmemory(std::shared_ptr<std::string> bytes) {
  auto db = std::make_unique<database>();
  db->bytes = *bytes;
  db->owner = std::move(bytes);
  return db;
}

// Reads a stream (a pipe, a terminal) in chunks; past `limit` bytes the
// rest goes on into a temporary file, which is then mapped.
std::unique_ptr<database> readstream(int fd, uint64_t limit) {
  auto text = std::make_shared<std::string>();
  std::unique_ptr<tempfile> spill;
  std::string chunk(size_t{1} << 20, '\0');
  for (;;) {
    const ssize_t n = ::read(fd, chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return nullptr;
    if (n == 0) break;
    text->append(chunk.data(), static_cast<size_t>(n));
    if (spill || text->size() > limit) {
      if (!spill) spill = std::make_unique<tempfile>();
      spill->append(*text);
      text->clear();
    }
  }
  if (!spill) return inmemory(std::move(text));
  std::unique_ptr<database> db = mapped(spill->fd(), spill->size());
  if (!db) throw tempfileerror(errtempfile(tmpdir(), std::strerror(errno)));
  return db;
}

// The database of a run, read from one descriptor (a pipe is opened once).
// A regular file larger than a quarter of the memory budget is mapped
// instead of read, so that its pages can be let go as it is read; any other
// input past that size goes on into a temporary file. Null with errno set
// when the file cannot be read; throws tempfileerror when a temporary file
// fails.
std::unique_ptr<database> opendatabase(const char* path, struct stat& info) {
  const uint64_t mapfrom = budgetbytes() / 4;
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  const fdcloser closer{fd};
  if (::fstat(fd, &info) != 0) return nullptr;
  if (!S_ISREG(info.st_mode)) return readstream(fd, mapfrom);
  if (static_cast<uint64_t>(info.st_size) > mapfrom)
    return mapped(fd, static_cast<size_t>(info.st_size));
  std::shared_ptr<std::string> bytes = readall(fd, info);
  return bytes ? inmemory(std::move(bytes)) : nullptr;
}

// True when `outpath` names the same regular file as the open database.
bool samefile(const struct stat& db, const char* outpath) {
  struct stat out;
  return S_ISREG(db.st_mode) && ::stat(outpath, &out) == 0 && out.st_dev == db.st_dev &&
         out.st_ino == db.st_ino;
}

// relrules --sql=DIALECT DATABASE: the script on standard output.
int sqlmain(const sqldialect& dialect, const char* dbpath) {
  struct stat dbinfo {};
  std::shared_ptr<std::string> database = readfile(dbpath, dbinfo);
  if (!database) {
    complain(errreaddb(dbpath, std::strerror(errno)));
    return exitfailure;
  }
  writer console(STDOUT_FILENO);
  writer errors(STDERR_FILENO);
  int status = sqlcommand(dialect, std::move(database), console, errors);
  console.flush();
  if (console.failed()) {
    complain(errwriteconsole(std::strerror(console.error())));
    status = exitfailure;
  }
  return status;
}

// relrules --check DATABASE: each finding as one line on standard error;
// nothing on standard output and no output file.
int checkmain(const std::string& dbpath) {
  struct stat dbinfo {};
  std::shared_ptr<std::string> database = readfile(dbpath.c_str(), dbinfo);
  if (!database) {
    complain(errreaddb(dbpath, std::strerror(errno)));
    return exitfailure;
  }
  const std::vector<finding> found = checkdatabase(*database);
  writer errors(STDERR_FILENO);
  for (const finding& f : found) putline(errors, formatfinding(dbpath, f));
  return found.empty() ? exitok : exitfound;
}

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

// Makes sure that descriptors 0, 1 and 2 are open before any file is, so
// that neither the database nor the output can take the place of one of
// them. A closed standard input or error is opened on /dev/null; a closed
// standard output fails the run (false), since its text would be lost.
bool standarddescriptors() {
  for (const int fd : {STDIN_FILENO, STDERR_FILENO}) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    const int null = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (null < 0) return false;
    if (null != fd) {
      const int moved = ::dup2(null, fd);
      ::close(null);
      if (moved < 0) return false;
    }
  }
  if (::fcntl(STDOUT_FILENO, F_GETFD) < 0 && errno == EBADF) {
    complain(errwriteconsole(std::strerror(EBADF)));
    return false;
  }
  return true;
}

int realmain(int argc, char** argv) {
  const commandline command = parseargs(std::vector<std::string>(argv + 1, argv + argc));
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
      complain(command.complaint);
      return command.status;
    case task::sql:
      return sqlmain(*command.dialect, command.database.c_str());
    case task::check:
      return checkmain(command.database);
    case task::run:
      break;
  }
  setthreads(command.threads);
  setbudget(command.memory, command.tmpdir);
  const char* dbpath = command.database.c_str();
  const char* outpath = command.output.c_str();

  struct stat dbinfo {};
  std::unique_ptr<database> db;
  try {
    db = opendatabase(dbpath, dbinfo);
  } catch (const tempfileerror& e) {
    complain(e.what());
    return exitfailure;
  }
  if (!db) {
    complain(errreaddb(dbpath, std::strerror(errno)));
    return exitfailure;
  }
  if (samefile(dbinfo, outpath)) {
    complain(errsamefile(dbpath, outpath));
    return exitfailure;
  }
  const int outfd = ::open(outpath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (outfd < 0) {
    complain(erropenout(outpath, std::strerror(errno)));
    return exitfailure;
  }

  const int backfd = openreadback(outfd, outpath);
  struct stat outinfo {};
  if (::fstat(outfd, &outinfo) != 0) outinfo.st_mode = 0;
  int status = exitok;
  {
    writer output(outfd, backfd);
    writer console(STDOUT_FILENO);
    writer errors(STDERR_FILENO);
    std::string spillfailure;
    try {
      run(*db, runio{output, console, errors});
    } catch (const tempfileerror& e) {
      spillfailure = e.what();
    }
    db.reset();
    if (spillfailure.empty()) output.flush();
    console.flush();
    int outerr = output.error();
    if (!spillfailure.empty() || outerr != 0) {
      // The output keeps the relations written completely, nothing of a
      // partial one, and never more than the bytes that reached it.
      output.discard();
      if (S_ISREG(outinfo.st_mode)) (void)::ftruncate(outfd, static_cast<off_t>(output.complete()));
    }
    if (::close(outfd) != 0 && outerr == 0) outerr = errno;
    if (backfd >= 0) ::close(backfd);
    if (!spillfailure.empty()) {
      complain(spillfailure);
      status = exitfailure;
    }
    if (outerr != 0) {
      complain(errwriteout(outpath, std::strerror(outerr)));
      status = exitfailure;
    }
    if (console.failed()) {
      complain(errwriteconsole(std::strerror(console.error())));
      status = exitfailure;
    }
  }
  return status;
}

}  // namespace
}  // namespace relrules

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  // A write past a file-size limit then fails with EFBIG and is reported
  // like any other failed write, instead of killing the process silently.
  std::signal(SIGXFSZ, SIG_IGN);
  if (!relrules::standarddescriptors()) return relrules::exitfailure;
  try {
    return relrules::realmain(argc, argv);
  } catch (const std::bad_alloc&) {
    relrules::complain(relrules::erroutofmemory());
  } catch (const std::exception& e) {
    relrules::complain(relrules::errinternal(e.what()));
  }
  return relrules::exitfailure;
}
