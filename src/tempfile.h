// Temporary files for rows that do not fit in the memory budget.
//
// A tempfile has no name from the start (O_TMPFILE where the file system has
// it, else it is unlinked as soon as it is made), so nothing is left behind,
// even after a kill. Its space is returned when the last owner closes it.
// Every failure (making, writing or reading one) throws tempfileerror, whose
// what() is the one line the program reports; the run then stops.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "failure.h"
#include "options.h"

namespace relrules {

// A failure of a temporary file (status 1).
class tempfileerror : public failure {
 public:
  explicit tempfileerror(const std::string& line) : failure(line, exitfailure) {}
};

class tempfile {
 public:
  // A new, empty file in settings.tmpdir, held to settings.templimit.
  explicit tempfile(const options& settings);
  ~tempfile();
  tempfile(const tempfile&) = delete;
  tempfile& operator=(const tempfile&) = delete;

  // Writes `bytes` at the end of the file; returns where they start. When
  // all temporary files together would pass its cap, throws tempfileerror
  // instead.
  uint64_t append(std::string_view bytes);
  // Reads the `n` bytes at `offset` (all written before) into `dst`.
  void read(uint64_t offset, char* dst, size_t n) const;
  uint64_t size() const { return size_; }
  // The descriptor (to map the file, say); the tempfile keeps owning it.
  int fd() const { return fd_; }
  // Reports bytes read back that are not what was written.
  [[noreturn]] void damaged() const;

 private:
  [[noreturn]] void fail(int err) const;
  int fd_ = -1;
  std::string dir_;
  uint64_t cap_ = 0;  // 0: none
  uint64_t size_ = 0;
};

// Bytes written to temporary files by this process so far.
uint64_t tempbyteswritten();
// Bytes read back from temporary files by this process so far.
uint64_t tempbytesread();
// Bytes held by the temporary files open now.
uint64_t tempbytesheld();

}  // namespace relrules
