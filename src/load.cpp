#include "load.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "bigmemory.h"
#include "failure.h"
#include "mappedfile.h"
#include "messages.h"
#include "parallel.h"
#include "tempfile.h"

namespace relrules {
namespace {

// The open database file; closed when it goes out of scope.
class openfile {
 public:
  // Opens `path` for reading and reads its status; throws failure.
  explicit openfile(const std::string& path) : path_(path) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) fail();
    if (::fstat(fd_, &info_) != 0) fail();
  }
  ~openfile() {
    if (fd_ >= 0) ::close(fd_);
  }
  openfile(const openfile&) = delete;
  openfile& operator=(const openfile&) = delete;
  int fd() const { return fd_; }
  const struct stat& info() const { return info_; }
  // Throws the read error of this file, with errno's reason.
  [[noreturn]] void fail() const { throw failure(errreaddb(path_, std::strerror(errno))); }

 private:
  std::string path_;
  int fd_ = -1;
  struct stat info_ {};
};

// Reads up to `size` bytes of `f` into `to`; returns how many (fewer only
// at the file's end). From the file's offset, which moves past them, or,
// given `at`, from offset `at`, leaving the file's offset where it is.
size_t readinto(const openfile& f, char* to, size_t size, std::optional<size_t> at = {}) {
  size_t have = 0;
  while (have < size) {
    const ssize_t n = at ? ::pread(f.fd(), to + have, size - have, static_cast<off_t>(*at + have))
                         : ::read(f.fd(), to + have, size - have);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      f.fail();
    }
    have += static_cast<size_t>(n);
  }
  return have;
}

// Reads up to `size` bytes of `f` into `to` as readinto does, a large file
// in parts by up to `threads` threads, each part of whole huge pages of
// `to`, so that the copies and the faults of fresh pages (each cleared by
// the system) divide between them. The file's offset ends past the bytes
// read.
size_t readparts(const openfile& f, char* to, size_t size, unsigned threads) {
  constexpr size_t khuge = size_t{1} << 21, kpart = size_t{1} << 23;
  const idx parts = chunksfor(threads, size, kpart);
  if (parts == 1) return readinto(f, to, size);
  std::vector<size_t> cut(parts + 1, size), got(parts);
  for (idx k = 0; k < parts; ++k) cut[k] = size / parts * k & ~(khuge - 1);
  parallelfor(threads, parts,
              [&](idx k) { got[k] = readinto(f, to + cut[k], cut[k + 1] - cut[k], cut[k]); });
  // The bytes up to the first part that the file's end cut short.
  size_t have = 0;
  for (idx k = 0; k < parts && have == cut[k]; ++k) have += got[k];
  if (::lseek(f.fd(), static_cast<off_t>(have), SEEK_SET) < 0) f.fail();
  return have;
}

// Appends everything left in `f` to `bytes`, a chunk at a time.
void readrest(const openfile& f, std::string& bytes) {
  std::string chunk(size_t{1} << 16, '\0');
  while (const size_t n = readinto(f, chunk.data(), chunk.size())) {
    bytes.append(chunk.data(), n);
    if (n < chunk.size()) break;
  }
}

// Reads everything left in `f`. A regular file is read straight into a
// buffer of its size (huge pages advised); anything else, or a file that
// grows meanwhile, in chunks.
std::shared_ptr<std::string> readall(const openfile& f) {
  auto bytes = std::make_shared<std::string>();
  if (S_ISREG(f.info().st_mode) && f.info().st_size > 0) {
    const size_t expect = static_cast<size_t>(f.info().st_size);
    bytes->resize(expect);
    advisehuge(bytes->data(), bytes->capacity());
    bytes->resize(readinto(f, bytes->data(), expect));
    if (bytes->size() < expect) return bytes;
  }
  readrest(f, *bytes);
  return bytes;
}

// A database held in `bytes`.
std::unique_ptr<database> inmemory(std::shared_ptr<std::string> bytes) {
  auto db = std::make_unique<database>();
  db->bytes = *bytes;
  db->owner = std::move(bytes);
  return db;
}

// A regular file of `size` bytes, read straight into a buffer of its size
// (by up to `threads` threads); one that grows meanwhile is read on in
// chunks.
std::unique_ptr<database> readregular(const openfile& f, size_t size, unsigned threads) {
  // Large files go to memory mapped for them: zero pages from the system,
  // huge pages advised, never cleared or copied again before the read.
  auto buffer = std::make_shared<bigarray<char>>(size);
  const size_t have = readparts(f, buffer->data(), size, threads);
  char probe;
  if (have == size && readinto(f, &probe, 1) != 0) {
    auto bytes = std::make_shared<std::string>(buffer->data(), have);
    bytes->push_back(probe);
    buffer.reset();
    readrest(f, *bytes);
    return inmemory(std::move(bytes));
  }
  auto db = std::make_unique<database>();
  db->bytes = std::string_view(buffer->data(), have);
  db->unused = [b = buffer.get()](idx from, idx to) { giveback(b->data() + from, to - from); };
  db->owner = std::move(buffer);
  return db;
}

// A database held by a mapping of `fd`'s first `size` bytes; null with errno
// set on failure.
std::unique_ptr<database> mapped(int fd, size_t size) {
  std::shared_ptr<mappedfile> map = mappedfile::map(fd, size);
  if (!map) return nullptr;
  auto db = std::make_unique<database>();
  db->bytes = map->bytes();
  db->readpast = [m = map.get()](idx from, idx to) { m->letgo(from, to); };
  db->unused = db->readpast;
  db->owner = std::move(map);
  return db;
}

// Reads a stream (a pipe, a terminal) in chunks; past `limit` bytes the
// rest goes on into a temporary file (as `settings` say), which is then
// mapped.
std::unique_ptr<database> readstream(const openfile& f, uint64_t limit, const options& settings) {
  auto text = std::make_shared<std::string>();
  std::unique_ptr<tempfile> spool;
  std::string chunk(size_t{1} << 20, '\0');
  for (;;) {
    const ssize_t n = ::read(f.fd(), chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) f.fail();
    if (n == 0) break;
    text->append(chunk.data(), static_cast<size_t>(n));
    if (spool || text->size() > limit) {
      if (!spool) spool = std::make_unique<tempfile>(settings);
      spool->append(*text);
      text->clear();
    }
  }
  if (!spool) return inmemory(std::move(text));
  std::unique_ptr<database> db = mapped(spool->fd(), spool->size());
  if (!db) throw tempfileerror(errtempfile(settings.tmpdir, std::strerror(errno)));
  return db;
}

}  // namespace

loaded loaddatabase(const std::string& path, const options& settings) {
  const uint64_t mapfrom = settings.memory / 4;
  const openfile f(path);
  loaded out;
  out.info = f.info();
  if (!S_ISREG(f.info().st_mode)) {
    out.db = readstream(f, mapfrom, settings);
  } else if (static_cast<uint64_t>(f.info().st_size) > mapfrom) {
    out.db = mapped(f.fd(), static_cast<size_t>(f.info().st_size));
    if (!out.db) f.fail();
  } else if (f.info().st_size > 0) {
    out.db = readregular(f, static_cast<size_t>(f.info().st_size), settings.threads);
  } else {
    out.db = inmemory(readall(f));
  }
  return out;
}

std::shared_ptr<std::string> readwhole(const std::string& path) {
  const openfile f(path);
  return readall(f);
}

}  // namespace relrules
