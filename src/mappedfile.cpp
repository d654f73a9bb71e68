/*
 * Maps a file for sequential reading and gives its pages back as ranges are read.
 */
#include "mappedfile.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace relrules {

std::shared_ptr<mappedfile> mappedfile::map(int fd, size_t size) {
  if (size == 0) {
    errno = EINVAL;
    return nullptr;
  }
  void* p = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (p == MAP_FAILED) return nullptr;
  ::madvise(p, size, MADV_SEQUENTIAL);
  return std::shared_ptr<mappedfile>(new mappedfile(static_cast<const char*>(p), size));
}

mappedfile::~mappedfile() {
  ::munmap(const_cast<char*>(data_), size_);
}

void mappedfile::letgo(idx from, idx to) {
  static const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  // The start rounds up and the end down: with pages of 4096 bytes, the range 5000 to 13000 lets
  // go of 8192 to 12288 alone.
  const size_t first = (from + page - 1) / page * page;
  const size_t last = std::min<size_t>(to, size_) / page * page;
  if (first < last) ::madvise(const_cast<char*>(data_) + first, last - first, MADV_DONTNEED);
}

}  // namespace relrules
