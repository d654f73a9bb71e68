// relrules [OPTION]... DATABASE OUTPUT: the process around the program's
// modes (modes.h). It makes sure the standard descriptors are open, runs the
// mode the command line asks for, and turns a failure (failure.h), caught
// here once, into its lines on standard error and its exit status.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "failure.h"
#include "messages.h"
#include "modes.h"
#include "writer.h"

namespace relrules {
namespace {

// One line on standard error.
void complain(std::string_view text) {
  writer errors(STDERR_FILENO);
  putline(errors, text);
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

}  // namespace
}  // namespace relrules

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  // A write past a file-size limit then fails with EFBIG and is reported
  // like any other failed write, instead of killing the process silently.
  std::signal(SIGXFSZ, SIG_IGN);
  if (!relrules::standarddescriptors()) return relrules::exitfailure;
  try {
    return relrules::runmode(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const relrules::failure& e) {
    for (const std::string& line : e.lines()) relrules::complain(line);
    return e.status();
  } catch (const std::bad_alloc&) {
    relrules::complain(relrules::erroutofmemory());
  } catch (const std::exception& e) {
    relrules::complain(relrules::errinternal(e.what()));
  }
  return relrules::exitfailure;
}
