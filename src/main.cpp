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
#include "check.h"
#include "cli.h"
#include "messages.h"
#include "parallel.h"
#include "run.h"
#include "sqlcommand.h"
#include "writer.h"

namespace relrules {
namespace {

// One line on standard error.
void complain(std::string_view text) {
  writer errors(STDERR_FILENO);
  putline(errors, text);
}

// Reads the whole file at `path`; on failure returns null with errno set.
// A regular file is read straight into a buffer of its size (huge pages
// advised); anything else, or a file that grows meanwhile, in chunks.
std::shared_ptr<std::string> readfile(const char* path, struct stat& info) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  auto bytes = std::make_shared<std::string>();
  size_t expect = 0;
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0)
    expect = static_cast<size_t>(info.st_size);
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
      const int err = errno;
      ::close(fd);
      errno = err;
      return nullptr;
    }
    if (full) {
      bytes->append(probe, static_cast<size_t>(n));
      if (bytes->size() < bytes->capacity()) bytes->resize(bytes->capacity());
    }
    have += static_cast<size_t>(n);
  }
  bytes->resize(have);
  ::close(fd);
  return bytes;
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
  const char* dbpath = command.database.c_str();
  const char* outpath = command.output.c_str();

  struct stat dbinfo {};
  std::shared_ptr<std::string> database = readfile(dbpath, dbinfo);
  if (!database) {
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
  int status = exitok;
  {
    writer output(outfd, backfd);
    writer console(STDOUT_FILENO);
    writer errors(STDERR_FILENO);
    run(std::move(database), runio{output, console, errors});
    output.flush();
    console.flush();
    int outerr = output.error();
    if (::close(outfd) != 0 && outerr == 0) outerr = errno;
    if (backfd >= 0) ::close(backfd);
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
  try {
    return relrules::realmain(argc, argv);
  } catch (const std::bad_alloc&) {
    relrules::complain(relrules::erroutofmemory());
  } catch (const std::exception& e) {
    relrules::complain(relrules::errinternal(e.what()));
  }
  return relrules::exitfailure;
}
