#include "writer.h"

#include <unistd.h>

#include <cerrno>

namespace relrules {

void writer::flush() {
  if (fd_ < 0) return;
  writeall(buf_);
  buf_.clear();
}

void writer::putblock(std::string_view s) {
  if (fd_ < 0 || s.size() < kdrainsize / 4) {
    put(s);
    return;
  }
  flush();
  writeall(s);
}

void writer::writeall(std::string_view s) {
  size_t done = 0;
  while (done < s.size() && err_ == 0) {
    ssize_t n = ::write(fd_, s.data() + done, s.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      err_ = errno;
    } else if (n == 0) {
      err_ = EIO;
    } else {
      done += static_cast<size_t>(n);
    }
  }
}

}  // namespace relrules
