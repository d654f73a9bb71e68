#include "writer.h"

#include <unistd.h>

#include <cerrno>

namespace relrules {

void writer::flush() {
  if (fd_ < 0) return;
  size_t done = 0;
  while (done < buf_.size() && err_ == 0) {
    ssize_t n = ::write(fd_, buf_.data() + done, buf_.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      err_ = errno;
    } else if (n == 0) {
      err_ = EIO;
    } else {
      done += static_cast<size_t>(n);
    }
  }
  buf_.clear();
}

}  // namespace relrules
