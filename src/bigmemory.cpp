#include "bigmemory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace relrules {
namespace {

constexpr size_t khuge = size_t{1} << 21;

size_t roundup(size_t n) {
  return (n + khuge - 1) & ~(khuge - 1);
}

// Bytes from `p` up to the next 2 MB boundary (0 when aligned).
size_t misalignment(const void* p) {
  const size_t off = reinterpret_cast<uintptr_t>(p) & (khuge - 1);
  return off == 0 ? 0 : khuge - off;
}

}  // namespace

void* mapbig(size_t bytes) {
  const size_t len = roundup(bytes);
  // Over-map by one huge page and trim, so that the block is 2 MB aligned.
  void* raw =
      ::mmap(nullptr, len + khuge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) throw std::bad_alloc();
  // Work in offsets from `raw`, so that every pointer is derived from it.
  char* const base = static_cast<char*>(raw);
  const size_t lead = misalignment(raw);
  if (lead > 0) ::munmap(base, lead);
  const size_t tail = khuge - lead;  // what is left past the aligned block
  if (tail > 0) ::munmap(base + lead + len, tail);
  void* p = base + lead;
  // Huge pages only for the whole 2 MB pages of what was asked for: the
  // rounded-up tail would otherwise be faulted in as one more huge page when
  // its first byte is written, and held resident though it is never used.
  advisehuge(p, bytes);
  return p;
}

void unmapbig(void* p, size_t bytes) {
  ::munmap(p, roundup(bytes));
}

void giveback(void* p, size_t bytes) {
  static const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  const uintptr_t from = reinterpret_cast<uintptr_t>(p);
  const uintptr_t first = (from + page - 1) / page * page;
  const uintptr_t last = (from + bytes) / page * page;
  if (first < last) ::madvise(static_cast<char*>(p) + (first - from), last - first, MADV_DONTNEED);
}

void advisehuge(void* p, size_t bytes) {
#ifdef MADV_HUGEPAGE
  // Only the whole huge pages inside [p, p + bytes) are advised.
  const size_t lead = misalignment(p);
  if (bytes > lead) {
    const size_t whole = (bytes - lead) & ~(khuge - 1);
    if (whole > 0) ::madvise(static_cast<char*>(p) + lead, whole, MADV_HUGEPAGE);
  }
#else
  (void)p;
  (void)bytes;
#endif
}

}  // namespace relrules
