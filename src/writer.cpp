#include "writer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace relrules {

void writer::flush() {
  if (fd_ < 0) return;
  if (shared_ && !buf_.empty()) {
    shared_->stepaside();
    writeall(buf_);
    shared_->stepback();
  } else {
    writeall(buf_);
  }
  buf_.clear();
}

void writer::rest() {
  if (fd_ < 0) return;
  flush();
  std::string().swap(buf_);
}

void writer::putblock(std::string_view s) {
  if (fd_ < 0 || s.size() < kdrainsize / 8) {
    put(s);
    return;
  }
  flush();
  writeall(s);
}

bool writer::copyback(uint64_t from, uint64_t n) {
  if (readback_ < 0 || fd_ < 0 || err_ != 0 || from + n > position()) return false;
  flush();
  struct stat file {};
  if (::fstat(readback_, &file) != 0 || static_cast<uint64_t>(file.st_size) < from + n) {
    err_ = EIO;  // the file changed under us
    return true;
  }
  const uint64_t copied = copyinkernel(from, n);
  from += copied;
  n -= copied;
  if (n == 0 || err_ != 0) return true;
  std::string chunk(std::min<uint64_t>(n, kdrainsize), '\0');
  while (n > 0 && err_ == 0) {
    const size_t want = std::min<uint64_t>(n, chunk.size());
    const ssize_t got = ::pread(readback_, chunk.data(), want, static_cast<off_t>(from));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      err_ = got < 0 ? errno : EIO;  // the file changed under us or cannot be read
      break;
    }
    writeall(std::string_view(chunk.data(), static_cast<size_t>(got)));
    from += static_cast<uint64_t>(got);
    n -= static_cast<uint64_t>(got);
  }
  return true;
}

uint64_t writer::copyinkernel(uint64_t from, uint64_t n) {
  uint64_t done = 0;
  auto at = static_cast<off_t>(from);
  while (done < n && err_ == 0) {
    const ssize_t got = ::copy_file_range(readback_, &at, fd_, nullptr, n - done, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      // Descriptors the kernel cannot copy between (a pipe, another file
      // system, an appending file): the rest goes through a buffer.
      if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
          errno == EBADF)
        break;
      err_ = errno;
      break;
    }
    if (got == 0) {
      err_ = EIO;  // the file changed under us
      break;
    }
    done += static_cast<uint64_t>(got);
    handed_ += static_cast<uint64_t>(got);
    written_ += static_cast<uint64_t>(got);
    settle();
  }
  return done;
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
  // Bytes that were not written are not counted as written, so that a cut
  // at complete() never reaches past the end of what the file holds.
  handed_ += s.size();
  written_ += done;
  settle();
}

void writer::markcomplete() {
  if (fd_ < 0) {
    complete_ = position();
    return;
  }
  if (err_ != 0) return;  // nothing put from here on reaches the file
  marks_.push_back(position());
  settle();
}

void writer::settle() {
  // Before the first failure every byte handed over was written, so a mark
  // is complete exactly when it is not past written_.
  while (!marks_.empty() && marks_.front() <= written_) {
    complete_ = marks_.front();
    marks_.pop_front();
  }
}

}  // namespace relrules
