// A file's bytes mapped read-only into memory, for databases larger than the
// memory budget: pages are read from the file as they are used and can be let
// go again once read (they are read back if used later).
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include "idx.h"

namespace relrules {

class mappedfile {
 public:
  // Maps the first `size` bytes of the open file `fd` (which may be closed
  // afterwards); null with errno set on failure.
  static std::shared_ptr<mappedfile> map(int fd, size_t size);
  ~mappedfile();
  mappedfile(const mappedfile&) = delete;
  mappedfile& operator=(const mappedfile&) = delete;

  std::string_view bytes() const { return {data_, size_}; }
  // Lets go of the pages that lie wholly within bytes [from, to); the bytes
  // stay readable.
  void letgo(idx from, idx to);

 private:
  mappedfile(const char* data, size_t size) : data_(data), size_(size) {}
  const char* data_;
  size_t size_;
};

}  // namespace relrules
