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

void mappedfile::letgo(idx offset) {
  static const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  constexpr size_t kstep = size_t{4} << 20;  // no call for less than this
  const size_t upto = std::min<size_t>(offset, size_) / page * page;
  if (upto < released_ + kstep) return;
  ::madvise(const_cast<char*>(data_) + released_, upto - released_, MADV_DONTNEED);
  released_ = upto;
}

}  // namespace relrules
