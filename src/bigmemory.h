// Memory for large arrays (cells, row ends, sort orders, hash indexes).
//
// Allocations of at least kbigbytes are mapped directly and marked for
// transparent huge pages, so that filling a large relation takes one page
// fault per 2 MB instead of one per 4 KB, and the pages of a reservation
// that is never written are never touched. Smaller ones use operator new.
#pragma once

#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace relrules {

inline constexpr size_t kbigbytes = size_t{1} << 21;

// Maps `bytes` (>= kbigbytes) of zero-initialised memory, 2 MB aligned, with
// huge pages advised for its whole 2 MB pages (the tail past the last one
// takes small pages); throws std::bad_alloc when the system refuses.
void* mapbig(size_t bytes);
void unmapbig(void* p, size_t bytes);
// Advises huge pages for the whole 2 MB pages inside [p, p + bytes).
void advisehuge(void* p, size_t bytes);
// Gives the system back the whole pages inside [p, p + bytes) of memory the
// caller owns, which stays its own: they read as zeros if used again.
void giveback(void* p, size_t bytes);

template <class T>
struct bigallocator {
  using value_type = T;
  bigallocator() = default;
  template <class U>
  bigallocator(const bigallocator<U>&) noexcept {}

  T* allocate(size_t n) {
    if (n > static_cast<size_t>(-1) / sizeof(T)) throw std::bad_alloc();
    const size_t bytes = n * sizeof(T);
    if (bytes >= kbigbytes) return static_cast<T*>(mapbig(bytes));
    return static_cast<T*>(::operator new(bytes));
  }
  void deallocate(T* p, size_t n) noexcept {
    const size_t bytes = n * sizeof(T);
    if (bytes >= kbigbytes)
      unmapbig(p, bytes);
    else
      ::operator delete(p);
  }
  template <class U>
  bool operator==(const bigallocator<U>&) const noexcept {
    return true;
  }
};

template <class T>
using bigvector = std::vector<T, bigallocator<T>>;

// A bigallocator whose vectors leave the elements that resize adds as the
// memory holds them (zero when freshly mapped), for an array of a trivially
// copyable type whose every added element is written before it is read:
// growing it is then no pass over the new part, and its fresh pages are
// first touched by whichever threads fill them.
template <class T>
struct unwrittenallocator : bigallocator<T> {
  template <class U>
  struct rebind {
    using other = unwrittenallocator<U>;
  };
  unwrittenallocator() = default;
  template <class U>
  unwrittenallocator(const unwrittenallocator<U>&) noexcept {}
  template <class U>
  void construct(U* p) noexcept {
    static_assert(std::is_trivially_copyable_v<U>);
    (void)p;
  }
  template <class U, class... A>
  void construct(U* p, A&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<A>(args)...);
  }
};

// n values of a trivial type, left as the allocator gives them (not written
// first, as a vector's are): for arrays that are filled whole before use.
template <class T>
class bigarray {
 public:
  explicit bigarray(size_t n) : n_(n), data_(bigallocator<T>().allocate(n)) {}
  ~bigarray() { bigallocator<T>().deallocate(data_, n_); }
  bigarray(const bigarray&) = delete;
  bigarray& operator=(const bigarray&) = delete;
  T* data() const { return data_; }
  T& operator[](size_t i) const { return data_[i]; }

 private:
  size_t n_;
  T* data_;
};

}  // namespace relrules
