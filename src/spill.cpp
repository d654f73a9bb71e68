#include "spill.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "parallel.h"

namespace relrules {
namespace {

void putvarint(std::string& out, uint64_t n) {
  while (n >= 0x80) {
    out.push_back(static_cast<char>((n & 0x7f) | 0x80));
    n >>= 7;
  }
  out.push_back(static_cast<char>(n));
}

// Writes n as a varint at p; the end.
char* putvarint(char* p, uint64_t n) {
  while (n >= 0x80) {
    *p++ = static_cast<char>((n & 0x7f) | 0x80);
    n >>= 7;
  }
  *p++ = static_cast<char>(n);
  return p;
}

// The bytes that n takes as a varint.
size_t varintsize(uint64_t n) {
  size_t k = 1;
  for (; n >= 0x80; n >>= 7) ++k;
  return k;
}

// The bytes of the encoding of row `r` (cells or values), or `cap` once
// they pass it.
template <class Row>
size_t encodedsize(const Row& r, size_t cap = ~size_t{0}) {
  size_t n = varintsize(r.size());
  for (size_t k = 0; k < r.size() && n <= cap; ++k)
    n += varintsize(value(r[k]).size()) + value(r[k]).size();
  return std::min(n, cap);
}

// Encodes values [from, to) of row `r` at p; the end.
template <class Row>
char* encodevalues(char* p, const Row& r, size_t from, size_t to) {
  for (size_t k = from; k < to; ++k) {
    const value v = r[k];
    p = putvarint(p, v.size());
    if (!v.empty()) std::memcpy(p, v.data(), v.size());
    p += v.size();
  }
  return p;
}

// Encodes row `r` at p; the end.
template <class Row>
char* encodeat(char* p, const Row& r) {
  return encodevalues(putvarint(p, r.size()), r, 0, r.size());
}

// Reads a varint from [p, e); null when it does not end before e.
inline const char* getvarint(const char* p, const char* e, uint64_t& n) {
  if (p < e && static_cast<unsigned char>(*p) < 0x80) [[likely]] {  // one byte
    n = static_cast<unsigned char>(*p);
    return p + 1;
  }
  n = 0;
  for (unsigned shift = 0; p < e && shift < 64; shift += 7) {
    const auto byte = static_cast<unsigned char>(*p++);
    n |= static_cast<uint64_t>(byte & 0x7f) << shift;
    if (byte < 0x80) return p;
  }
  return nullptr;
}

// Appends the `width` values encoded from p on to `values`; null when they
// do not all end before e, with `need` set to how many bytes from `from` on
// they are known to take (more than e - from).
const char* decodevalues(const char* p, const char* e, uint64_t width, std::vector<value>& values,
                         const char* from, size_t& need) {
  for (uint64_t k = 0; k < width; ++k) {
    uint64_t len = 0;
    const char* q = getvarint(p, e, len);
    if (!q || len > static_cast<uint64_t>(e - q)) {
      need = q ? static_cast<size_t>(q - from + len) : static_cast<size_t>(e - from) + 1;
      return nullptr;
    }
    values.emplace_back(q, static_cast<size_t>(len));
    p = q + len;
  }
  return p;
}

// Decodes the row at p, cut to its first `keep` values, into `values`; null
// when they do not end before e (see decodevalues for `need`). Its number
// of values in `width`.
const char* decoderow(const char* p, const char* e, idx keep, std::vector<value>& values,
                      uint64_t& width, size_t& need) {
  values.clear();
  const char* q = getvarint(p, e, width);
  if (!q) {
    need = static_cast<size_t>(e - p) + 1;
    return nullptr;
  }
  const uint64_t kept = std::min<uint64_t>(width, keep);
  // Room for them at once (each takes a byte at least), so that the views
  // of a long row are not grown by doubling.
  values.reserve(static_cast<size_t>(std::min<uint64_t>(kept, e - q)));
  return decodevalues(q, e, kept, values, p, need);
}

// Passes q over the `n` values encoded from q on, as many as end before e,
// counting n down; whether they all do (else see decodevalues for `need`,
// counted from `from`).
bool passvalues(const char*& q, const char* e, uint64_t& n, const char* from, size_t& need) {
  const char* at = q;  // in registers while it runs
  uint64_t left = n;
  bool whole = true;
  for (; left > 0; --left) {
    uint64_t len = 0;
    const char* v = getvarint(at, e, len);
    if (!v || len > static_cast<uint64_t>(e - v)) {
      need = v ? static_cast<size_t>(v - from + len) : static_cast<size_t>(e - from) + 1;
      whole = false;
      break;
    }
    at = v + len;
  }
  q = at;
  n = left;
  return whole;
}

// Reads a varint at p from an encoding known to be whole; the end.
const char* readvarint(const char* p, uint64_t& n) {
  n = 0;
  for (unsigned shift = 0; shift < 64; shift += 7) {
    const auto byte = static_cast<unsigned char>(*p++);
    n |= static_cast<uint64_t>(byte & 0x7f) << shift;
    if (byte < 0x80) break;
  }
  return p;
}

// The values of a row's encoding, whole and valid, one at a time.
class encodedcursor {
 public:
  explicit encodedcursor(std::string_view r) : p_(readvarint(r.data(), left_)) {}
  uint64_t left() const { return left_; }
  // The next value; only while left() > 0.
  value next() {
    uint64_t len = 0;
    p_ = readvarint(p_, len);
    const value v(p_, static_cast<size_t>(len));
    p_ += len;
    --left_;
    return v;
  }

 private:
  uint64_t left_ = 0;
  const char* p_;
};

}  // namespace

namespace {

// comparevalues, with short values compared in line.
inline int comparebytes(value a, value b) {
  const size_t n = std::min(a.size(), b.size());
  if (n > 16) {
    if (const int c = std::memcmp(a.data(), b.data(), n); c != 0) return c;
  } else {
    const auto* p = reinterpret_cast<const unsigned char*>(a.data());
    const auto* q = reinterpret_cast<const unsigned char*>(b.data());
    for (size_t i = 0; i < n; ++i)
      if (p[i] != q[i]) return p[i] < q[i] ? -1 : 1;
  }
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

}  // namespace

int comparevaluerows(std::span<const value> a, std::span<const value> b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t k = 0; k < n; ++k)
    if (const int c = comparebytes(a[k], b[k]); c != 0) return c;
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

int compareencoded(std::string_view a, std::string_view b) {
  encodedcursor x(a), y(b);
  while (x.left() > 0 && y.left() > 0)
    if (const int c = comparebytes(x.next(), y.next()); c != 0) return c;
  return x.left() < y.left() ? -1 : x.left() > y.left() ? 1 : 0;
}

runwriter::runwriter(std::shared_ptr<tempfile> file, size_t buffer)
    : file_(std::move(file)), limit_(std::max<size_t>(buffer, 1)) {
  done_.file = file_;
}

void runwriter::value1(value v) {
  putvarint(buf_, v.size());
  if (!file_) {
    buf_.append(v);
    return;
  }
  if (v.size() >= limit_) {  // no copy of a long value
    flushbuffer();
    extend(file_->append(v), v.size());
    return;
  }
  buf_.append(v);
  if (buf_.size() >= limit_) flushbuffer();  // a wide row is not held whole
}

void runwriter::endrow(idx width, uint64_t start) {
  ++done_.rows;
  done_.values += width;
  done_.minwidth = std::min(done_.minwidth, width);
  done_.maxwidth = std::max(done_.maxwidth, width);
  done_.longest = std::max(done_.longest, bytes() - start);
  if (buf_.size() >= limit_) flushbuffer();
}

template <class Row>
void runwriter::addrow(const Row& r) {
  const uint64_t start = bytes();
  // A row shorter than the buffer is encoded into it at once; a longer one
  // as many values at a time as fill the buffer.
  if (const size_t n = encodedsize(r, limit_); n < limit_) {
    if (file_ && buf_.size() + n > limit_) flushbuffer();
    const size_t at = buf_.size();
    buf_.resize(at + n);
    encodeat(buf_.data() + at, r);
  } else {
    putvarint(buf_, r.size());
    for (size_t k = 0; k < r.size();) k = putvalues(r, k);
  }
  endrow(r.size(), start);
}

template <class Row>
size_t runwriter::putvalues(const Row& r, size_t k) {
  if (!file_ || value(r[k]).size() >= limit_) {
    value1(r[k]);
    return k + 1;
  }
  const size_t room = limit_ - std::min(limit_, buf_.size());
  size_t n = 0, to = k;
  for (; to < r.size(); ++to) {
    const size_t len = value(r[to]).size();
    const size_t m = varintsize(len) + len;
    if (len >= limit_ || (to > k && n + m > room)) break;
    n += m;
  }
  const size_t at = buf_.size();
  buf_.resize(at + n);
  encodevalues(buf_.data() + at, r, k, to);
  if (buf_.size() >= limit_) flushbuffer();  // a wide row is not held whole
  return to;
}

void runwriter::add(row r) {
  addrow(r);
}

void runwriter::add(std::span<const value> r) {
  addrow(r);
}

void runwriter::addencoded(std::string_view r) {
  uint64_t width = 0;
  getvarint(r.data(), r.data() + r.size(), width);
  const uint64_t start = bytes();
  if (file_ && r.size() >= limit_ / 4) {  // no copy of a long row
    flushbuffer();
    extend(file_->append(r), r.size());
  } else {
    buf_.append(r);
  }
  endrow(static_cast<idx>(width), start);
}

void runwriter::extend(uint64_t at, uint64_t n) {
  // Consecutive writes to the file make one extent.
  if (!done_.extents.empty() && done_.extents.back().offset + done_.extents.back().bytes == at)
    done_.extents.back().bytes += n;
  else
    done_.extents.push_back({at, n});
  done_.bytes += n;
}

void runwriter::flushbuffer() {
  if (buf_.empty()) return;
  extend(file_->append(buf_), buf_.size());
  buf_.clear();
}

run runwriter::finish(bool sorted) {
  flushbuffer();
  done_.sorted = sorted;
  run r = std::move(done_);
  done_ = run{};
  done_.file = file_;
  return r;
}

void runwriter::append(runwriter& part) {
  flushbuffer();
  buf_.swap(part.buf_);
  flushbuffer();
  done_.rows += part.done_.rows;
  done_.values += part.done_.values;
  done_.minwidth = std::min(done_.minwidth, part.done_.minwidth);
  done_.maxwidth = std::max(done_.maxwidth, part.done_.maxwidth);
  done_.longest = std::max(done_.longest, part.done_.longest);
  part.done_ = run{};
}

namespace {

// Whether a row of `rows` takes `bytes` or more.
bool haslongrow(const rowstore& rows, uint64_t bytes) {
  for (idx i = 0; i < rows.size(); ++i) {
    const row r = rows.at(i);
    uint64_t n = r.size();
    for (idx j = 0; j < r.size() && n < bytes; ++j) n += r[j].view().size();
    if (n >= bytes) return true;
  }
  return false;
}

}  // namespace

run writesorted(const rowstore& rows, std::shared_ptr<tempfile> file, unsigned threads) {
  constexpr size_t kbuffer = size_t{1} << 20;
  runwriter w(std::move(file), kbuffer);
  // A long row is written a buffer at a time, its long values straight
  // from where they lie, on this thread: never encoded whole in memory.
  if (haslongrow(rows, kbuffer)) {
    for (idx i = 0; i < rows.size(); ++i) w.add(rows.at(i));
    return w.finish(true);
  }
  // Rounds of chunks encoded by the threads, each into a writer of its own,
  // then written in order.
  constexpr idx kchunk = idx{1} << 14;
  const idx n = rows.size();
  const idx perround = 2 * idx{std::clamp(threads, 1u, kmaxthreads)};
  std::vector<runwriter> parts;
  for (idx k = 0; k < perround; ++k) parts.emplace_back(nullptr, ~size_t{0});
  for (idx first = 0; first < n; first += perround * kchunk) {
    const idx count = std::min(perround, (n - first + kchunk - 1) / kchunk);
    auto encode = [&](idx k) {
      const idx from = first + k * kchunk, to = std::min(n, from + kchunk);
      // Sorted rows point all over their storage: their bytes are fetched
      // some rows ahead of use.
      constexpr idx kahead = 16;
      for (idx i = from; i < to; ++i) {
        if (i + kahead < to)
          for (cell c : rows.at(i + kahead)) __builtin_prefetch(c.view().data());
        parts[k].add(rows.at(i));
      }
    };
    if (count > 1)
      parallelfor(threads, count, encode);
    else
      encode(0);
    for (idx k = 0; k < count; ++k) w.append(parts[k]);
  }
  return w.finish(true);
}

runblock::runblock(size_t n) : data_(static_cast<char*>(std::malloc(n))), size_(n) {
  if (!data_) throw std::bad_alloc();
}

runblock::~runblock() {
  std::free(data_);
}

void runblock::resize(size_t n) {
  void* p = std::realloc(data_, n);
  if (!p) throw std::bad_alloc();
  data_ = static_cast<char*>(p);
  size_ = n;
}

runreader::runreader(run r, size_t block, idx keep)
    : run_(std::move(r)), block_(std::max<size_t>(block, 4096)), keep_(keep) {}

bool runreader::fill() {
  while (extent_ < run_.extents.size() && inextent_ == run_.extents[extent_].bytes) {
    ++extent_;
    inextent_ = 0;
  }
  if (extent_ == run_.extents.size()) return false;
  const size_t unread = end_ - pos_;
  // A row longer than the block: as much as it is known to need, and at
  // least twice what is buffered, but no more than the run's longest row
  // takes (which is more than what of it is buffered).
  size_t grow = 2 * unread;
  if (run_.longest > unread) grow = static_cast<size_t>(std::min<uint64_t>(grow, run_.longest));
  const size_t want = std::max({block_, grow, need_});
  if (buf_ && buf_.use_count() == 1) {
    if (unread > 0 && pos_ > 0) std::memmove(buf_->data(), buf_->data() + pos_, unread);
    // A block grown for a long row shrinks back once it is read.
    if (buf_->size() < want || buf_->size() > 4 * want) buf_->resize(want);
  } else {  // a block still held by a batch handed out is left to it
    auto fresh = std::make_shared<runblock>(want);
    if (unread > 0) std::memcpy(fresh->data(), buf_->data() + pos_, unread);
    buf_ = std::move(fresh);
  }
  pos_ = 0;
  end_ = unread;
  need_ = 0;
  // Reads on across extents until the block is full.
  while (end_ < buf_->size() && extent_ < run_.extents.size()) {
    const extent& x = run_.extents[extent_];
    const size_t n =
        static_cast<size_t>(std::min<uint64_t>(x.bytes - inextent_, buf_->size() - end_));
    run_.file->read(x.offset + inextent_, buf_->data() + end_, n);
    end_ += n;
    inextent_ += n;
    if (inextent_ == x.bytes) {
      ++extent_;
      inextent_ = 0;
    }
  }
  return true;
}

bool runreader::skiptail() {
  const char* const base = buf_->data();
  while (skipbytes_ > 0 || skipvalues_ > 0) {
    if (skipbytes_ > 0) {
      const uint64_t n = std::min<uint64_t>(skipbytes_, end_ - pos_);
      pos_ += static_cast<size_t>(n);
      skipbytes_ -= n;
      if (skipbytes_ > 0) return false;
      continue;
    }
    uint64_t len = 0;
    const char* q = getvarint(base + pos_, base + end_, len);
    if (!q) {
      need_ = end_ - pos_ + 1;
      return false;
    }
    pos_ = static_cast<size_t>(q - base);
    skipbytes_ = len;
    --skipvalues_;
  }
  return true;
}

bool runreader::nextrow(std::vector<value>& values) {
  for (;;) {
    if (buf_ && skiptail()) {
      const char* const base = buf_->data();
      uint64_t width = 0;
      if (const char* next = decoderow(base + pos_, base + end_, keep_, values, width, need_)) {
        pos_ = static_cast<size_t>(next - base);
        skipvalues_ = width - values.size();
        return true;
      }
    }
    if (!fill()) {
      if (pos_ != end_ || skipbytes_ > 0 || skipvalues_ > 0) run_.file->damaged();
      return false;
    }
  }
}

bool runreader::nextencoded(std::string_view& r) {
  // The row's bytes passed over and values left to pass: a row longer than
  // the block is passed over once, on from where the block ended, since
  // fill keeps its bytes.
  size_t passed = 0;
  uint64_t left = 0;
  for (;;) {
    if (buf_ && skiptail()) {
      const char* const base = buf_->data();
      const char* const p = base + pos_;
      const char* const e = base + end_;
      const char* q = p + passed;
      if (passed == 0 && !(q = getvarint(p, e, left))) {
        need_ = static_cast<size_t>(e - p) + 1;
      } else {
        const bool whole = passvalues(q, e, left, p, need_);
        passed = static_cast<size_t>(q - p);
        if (whole) {
          r = std::string_view(p, passed);
          pos_ += passed;
          return true;
        }
      }
    }
    if (!fill()) {
      if (pos_ != end_ || skipbytes_ > 0 || skipvalues_ > 0) run_.file->damaged();
      return false;
    }
  }
}

void runreader::decodebatch(rowstore& out) {
  // Rows of at least kwide values kept are first checked to lie whole in
  // the block, then decoded kwide values at a time, each part handed to
  // `out`.
  constexpr uint64_t kwide = 1 << 14;
  const std::shared_ptr<const void> holder(buf_);
  const char* const base = buf_->data();
  const char* const e = base + end_;
  while (skiptail()) {
    const char* const p = base + pos_;
    uint64_t width = 0;
    const char* q = getvarint(p, e, width);
    if (!q) {
      need_ = static_cast<size_t>(e - p) + 1;
      return;
    }
    const uint64_t kept = std::min<uint64_t>(width, keep_);
    const char* next = nullptr;
    if (kept >= kwide) {
      const char* whole = q;
      uint64_t left = kept;
      if (!passvalues(whole, e, left, p, need_)) return;
      for (uint64_t done = 0; done < kept; done += kwide) {
        q = decodevalues(q, e, std::min(kwide, kept - done), values_, p, need_);
        if (done + kwide < kept) {
          out.addrows(values_, ends_, holder, std::string_view(base, end_));
          values_.clear();
          ends_.clear();
        }
      }
      next = q;
    } else {
      const size_t before = values_.size();
      next = decodevalues(q, e, kept, values_, p, need_);
      if (!next) {
        values_.resize(before);
        return;
      }
    }
    ends_.push_back(values_.size());
    pos_ = static_cast<size_t>(next - base);
    skipvalues_ = width - kept;
  }
}

bool runreader::nextbatch(rowstore& out) {
  values_.clear();
  ends_.clear();
  for (;;) {
    if (buf_) {
      decodebatch(out);
      if (!ends_.empty()) {
        out.addrows(values_, ends_, std::shared_ptr<const void>(buf_),
                    std::string_view(buf_->data(), end_));
        return true;
      }
    }
    if (!fill()) {
      if (pos_ != end_ || skipbytes_ > 0 || skipvalues_ > 0) run_.file->damaged();
      return false;
    }
  }
}

runscanner::runscanner(run r, size_t block)
    : run_(std::move(r)), buf_(std::max<size_t>(block, 64), '\0') {}

void runscanner::fill(size_t want) {
  if (end_ - pos_ >= want) return;
  std::memmove(buf_.data(), buf_.data() + pos_, end_ - pos_);
  end_ -= pos_;
  pos_ = 0;
  while (end_ < buf_.size() && extent_ < run_.extents.size()) {
    const extent& x = run_.extents[extent_];
    const size_t n =
        static_cast<size_t>(std::min<uint64_t>(x.bytes - inextent_, buf_.size() - end_));
    run_.file->read(x.offset + inextent_, buf_.data() + end_, n);
    end_ += n;
    inextent_ += n;
    if (inextent_ == x.bytes) {
      ++extent_;
      inextent_ = 0;
    }
  }
}

bool runscanner::number(uint64_t& n) {
  fill(10);  // the longest varint
  if (pos_ == end_) return false;
  const char* const base = buf_.data();
  const char* next = getvarint(base + pos_, base + end_, n);
  if (!next) run_.file->damaged();
  pos_ = static_cast<size_t>(next - base);
  return true;
}

std::string_view runscanner::take(uint64_t n) {
  fill(1);
  if (pos_ == end_) run_.file->damaged();
  const size_t k = static_cast<size_t>(std::min<uint64_t>(n, end_ - pos_));
  const std::string_view piece(buf_.data() + pos_, k);
  pos_ += k;
  return piece;
}

bool storesource::nextencoded(std::string_view& r) {
  if (next_ == rows_.size()) return false;
  if (!buf_ || buf_.use_count() > 1) buf_ = std::make_shared<std::string>();
  const row x = rows_.at(next_++);
  buf_->resize(encodedsize(x));
  encodeat(buf_->data(), x);
  r = *buf_;
  return true;
}

mergedrows::mergedrows(std::vector<std::unique_ptr<rowsource>> sources)
    : sources_(std::move(sources)),
      current_(sources_.size()),
      done_(sources_.size(), 0),
      keys_(sources_.size(), 0),
      losers_(std::max<idx>(sources_.size(), 1), 0) {}

namespace {

// rowprefix of the values that `more` and `next` hand out one by one.
template <class More, class Next>
uint64_t prefixof(More more, Next next) {
  uint64_t key = 0;
  int room = 8;  // bytes of the key still to fill
  auto put = [&](unsigned char c) {
    key = (key << 8) | c;
    return --room == 0;
  };
  while (more()) {
    for (const char ch : next()) {
      const auto c = static_cast<unsigned char>(ch);
      if (c <= 1 ? put(1) || put(c + 1) : put(c)) return key;
    }
    if (put(0)) return key;
  }
  return room == 8 ? 0 : key << (8 * room);
}

}  // namespace

uint64_t rowprefix(std::span<const value> r) {
  size_t k = 0;
  return prefixof([&] { return k < r.size(); }, [&] { return r[k++]; });
}

uint64_t encodedprefix(std::string_view r) {
  encodedcursor c(r);
  return prefixof([&] { return c.left() > 0; }, [&] { return c.next(); });
}

bool mergedrows::before(idx a, idx b) const {
  if (keys_[a] != keys_[b]) return keys_[a] < keys_[b];
  if (done_[a] || done_[b]) return !done_[a] && done_[b];
  return compareencoded(current_[a], current_[b]) < 0;
}

void mergedrows::read(idx s) {
  done_[s] = static_cast<char>(!sources_[s]->nextencoded(current_[s]));
  keys_[s] = done_[s] ? ~uint64_t{0} : encodedprefix(current_[s]);
}

void mergedrows::advance(idx s) {
  read(s);
  // Leaves are k..2k-1; the winner of each match goes up, the loser stays.
  const idx k = sources_.size();
  idx w = s;
  for (idx node = (s + k) / 2; node > 0; node /= 2)
    if (before(losers_[node], w)) std::swap(losers_[node], w);
  winner_ = w;
}

bool mergedrows::next(std::string_view& row) {
  const idx k = sources_.size();
  if (k == 0) return false;
  if (!started_) {
    started_ = true;
    for (idx s = 0; s < k; ++s) read(s);
    // Builds the tree bottom-up: each inner node keeps the loser of the
    // winners of its two children.
    std::vector<idx> win(2 * k);
    for (idx s = 0; s < k; ++s) win[k + s] = s;
    for (idx node = k - 1; node > 0; --node) {
      const idx a = win[2 * node], b = win[2 * node + 1];
      const bool afirst = before(a, b) || (!before(b, a) && a < b);
      win[node] = afirst ? a : b;
      losers_[node] = afirst ? b : a;
    }
    winner_ = k == 1 ? 0 : win[1];
  } else {
    advance(winner_);
  }
  // Rows equal to the one handed out last come from other sources: skip
  // them (equal rows have equal encodings).
  while (!done_[winner_] && haslast_ && keys_[winner_] == lastkey_ && current_[winner_] == last_)
    advance(winner_);
  if (done_[winner_]) return false;
  haslast_ = true;
  lastkey_ = keys_[winner_];
  row = current_[winner_];
  // A long row is not copied: its bytes are kept valid by holding what
  // holds them. Else a copy, since the source may reuse the bytes of its
  // row when it reads on.
  constexpr size_t klong = size_t{1} << 20;
  if (row.size() >= klong) {
    lastholder_ = sources_[winner_]->holder();
    last_ = row;
    return true;
  }
  lastholder_.reset();
  lastbytes_.assign(row);
  last_ = lastbytes_;
  return true;
}

bool mergedrows::next(std::span<const value>& row) {
  std::string_view encoded;
  if (!next(encoded)) return false;
  encodedcursor c(encoded);
  values_.clear();
  values_.reserve(static_cast<size_t>(c.left()));
  while (c.left() > 0) values_.push_back(c.next());
  row = values_;
  return true;
}

}  // namespace relrules
