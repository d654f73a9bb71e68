// Buffered byte sink: either a file descriptor or an in-memory string.
// Writing never throws and never stops the run: the first failure of the
// descriptor is remembered (see failed()/error()) and later output to it is
// dropped, so that the mode that owns the sink reports it once, at the end
// of its text (modes.h).
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

namespace relrules {

// Something else that writes to the same terminal (a status line redrawn in
// place) and steps aside while a writer's bytes go out.
class sharedline {
 public:
  virtual ~sharedline() = default;
  virtual void stepaside() = 0;  // before the bytes: clears the line
  virtual void stepback() = 0;   // after them: draws it again
};

class writer {
 public:
  // In-memory sink: everything put() is kept and readable through text().
  writer() = default;
  // Sink on an open descriptor, which the writer neither owns nor closes.
  // `readback`, when given, reads the same regular file from its start (see
  // copyback); the writer does not close it either.
  explicit writer(int fd, int readback = -1) : fd_(fd), readback_(readback) {}
  writer(const writer&) = delete;
  writer& operator=(const writer&) = delete;
  ~writer() { flush(); }

  void put(std::string_view s) {
    buf_.append(s);
    if (fd_ >= 0 && buf_.size() >= kdrainsize) flush();
  }
  void put(char c) {
    buf_.push_back(c);
    if (fd_ >= 0 && buf_.size() >= kdrainsize) flush();
  }
  // Room for `n` more bytes at the end of the buffer, to be written by the
  // caller; call drain() after filling it.
  char* append(size_t n) {
    const size_t old = buf_.size();
    buf_.resize(old + n);
    return buf_.data() + old;
  }
  void drain() {
    if (fd_ >= 0 && buf_.size() >= kdrainsize) flush();
  }
  // Like put, but a large block (an eighth of the buffer's flush size or
  // more) goes to the descriptor straight from `s` (after what is
  // buffered) instead of through the buffer.
  void putblock(std::string_view s);
  // Bytes put so far (handed to the descriptor, dropped after a failure,
  // or buffered).
  uint64_t position() const { return handed_ + buf_.size(); }
  // Puts again the `n` bytes put from position `from` on, read back from
  // the file. False, with nothing put, when there is no file to read back or
  // the output has failed; a failure to read it back fails the output.
  bool copyback(uint64_t from, uint64_t n);
  // Memory mode: empties the text, keeping its capacity.
  void reset() { buf_.clear(); }
  // Notes that what was put so far is complete (a whole relation, say).
  void markcomplete();
  // The last position noted complete whose bytes all reached the descriptor
  // (in memory mode, the last noted); 0 before any. Never past written().
  uint64_t complete() const { return complete_; }
  // Bytes the descriptor took: the file's length when it was empty at the
  // start and nothing else writes to it.
  uint64_t written() const { return written_; }
  // Drops what is buffered and not yet written.
  void discard() { buf_.clear(); }
  // Hands everything buffered to the descriptor (no-op in memory mode).
  void flush();
  // Flushes and frees the buffer, for a writer that waits a long time before
  // its next bytes (no-op in memory mode).
  void rest();

  // Every later write to the descriptor steps around `line` (null: none).
  void share(sharedline* line) { shared_ = line; }

  bool failed() const { return err_ != 0; }
  int error() const { return err_; }                // errno of the first failure, or 0
  const std::string& text() const { return buf_; }  // memory mode only

 private:
  static constexpr size_t kdrainsize = size_t{1} << 20;
  void writeall(std::string_view s);  // to the descriptor, unless it failed
  // Copies what copyback asks for file to file within the kernel, as far as
  // the descriptors allow; the bytes copied.
  uint64_t copyinkernel(uint64_t from, uint64_t n);
  void settle();  // moves marks now written into complete_
  int fd_ = -1;
  int readback_ = -1;
  uint64_t handed_ = 0;   // bytes handed to writeall, written or not
  uint64_t written_ = 0;  // bytes the descriptor took
  uint64_t complete_ = 0;
  std::deque<uint64_t> marks_;  // positions noted complete, not yet written
  int err_ = 0;
  sharedline* shared_ = nullptr;
  std::string buf_;
};

// Writes `text` and a line end, then flushes: how every console, error and
// diagnostic line is written.
inline void putline(writer& w, std::string_view text) {
  w.put(text);
  w.put('\n');
  w.flush();
}

}  // namespace relrules
