#include "bigmemory.h"

#include <sys/mman.h>

#include <cstdint>

namespace relrules {
namespace {

constexpr size_t khuge = size_t{1} << 21;

size_t roundup(size_t n) {
  return (n + khuge - 1) & ~(khuge - 1);
}

}  // namespace

void* mapbig(size_t bytes) {
  const size_t len = roundup(bytes);
  // Over-map by one huge page and trim, so that the block is 2 MB aligned.
  void* raw =
      ::mmap(nullptr, len + khuge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) throw std::bad_alloc();
  const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t aligned = (start + khuge - 1) & ~(uintptr_t{khuge} - 1);
  if (aligned > start) ::munmap(raw, aligned - start);
  const uintptr_t end = start + len + khuge;
  if (end > aligned + len) ::munmap(reinterpret_cast<void*>(aligned + len), end - (aligned + len));
  void* p = reinterpret_cast<void*>(aligned);
#ifdef MADV_HUGEPAGE
  ::madvise(p, len, MADV_HUGEPAGE);
#endif
  return p;
}

void unmapbig(void* p, size_t bytes) {
  ::munmap(p, roundup(bytes));
}

void advisehuge(void* p, size_t bytes) {
#ifdef MADV_HUGEPAGE
  const uintptr_t start = reinterpret_cast<uintptr_t>(p);
  const uintptr_t first = (start + khuge - 1) & ~(uintptr_t{khuge} - 1);
  const uintptr_t last = (start + bytes) & ~(uintptr_t{khuge} - 1);
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
  (void)p;
  (void)bytes;
#endif
}

}  // namespace relrules
