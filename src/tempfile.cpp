#include "tempfile.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <utility>

#include "budget.h"
#include "messages.h"

namespace relrules {
namespace {

std::atomic<uint64_t> written_{0};
std::atomic<uint64_t> read_{0};
std::atomic<uint64_t> held_{0};

// A file in `dir` that no name reaches; -1 with errno set on failure.
int opennameless(const std::string& dir) {
#ifdef O_TMPFILE
  const int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  // Only a file system without O_TMPFILE falls through to a named file.
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return -1;
#endif
  std::string path = dir + "/relrules-XXXXXX";
  const int named = ::mkostemp(path.data(), O_CLOEXEC);
  if (named < 0) return -1;
  if (::unlink(path.c_str()) != 0) {
    const int err = errno;
    ::close(named);
    errno = err;
    return -1;
  }
  return named;
}

}  // namespace

tempfile::tempfile(const options& settings) : dir_(settings.tmpdir), cap_(settings.templimit) {
  fd_ = opennameless(dir_);
  if (fd_ < 0) fail(errno);
}

tempfile::~tempfile() {
  if (fd_ >= 0) ::close(fd_);
  held_.fetch_sub(size_, std::memory_order_relaxed);
}

void tempfile::fail(int err) const {
  throw tempfileerror(errtempfile(dir_, std::strerror(err)));
}

void tempfile::damaged() const {
  fail(EIO);
}

uint64_t tempfile::append(std::string_view bytes) {
  // The bytes count against the cap before they are written, so that
  // threads writing at once cannot pass it together.
  const uint64_t held = held_.fetch_add(bytes.size(), std::memory_order_relaxed) + bytes.size();
  if (cap_ != 0 && held > cap_) {
    held_.fetch_sub(bytes.size(), std::memory_order_relaxed);
    throw tempfileerror(errtemplimit(dir_, sizetext(cap_)));
  }
  size_ += bytes.size();  // counted as held from here on, written or not
  const uint64_t start = size_ - bytes.size();
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n =
        ::pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(start + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail(errno);
    if (n == 0) fail(ENOSPC);
    done += static_cast<size_t>(n);
  }
  written_.fetch_add(bytes.size(), std::memory_order_relaxed);
  return start;
}

void tempfile::read(uint64_t offset, char* dst, size_t n) const {
  size_t done = 0;
  while (done < n) {
    const ssize_t got = ::pread(fd_, dst + done, n - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) fail(errno);
    if (got == 0) fail(EIO);  // shorter than what was written: the file changed under us
    done += static_cast<size_t>(got);
  }
  read_.fetch_add(n, std::memory_order_relaxed);
}

uint64_t tempbyteswritten() {
  return written_.load(std::memory_order_relaxed);
}

uint64_t tempbytesread() {
  return read_.load(std::memory_order_relaxed);
}

uint64_t tempbytesheld() {
  return held_.load(std::memory_order_relaxed);
}

}  // namespace relrules
