#include "visible.h"

#include <cstdint>
#include <cstring>

namespace relrules {
namespace {

bool iscontinuation(unsigned char c) {
  return (c & 0xc0) == 0x80;
}

// Length of the valid UTF-8 sequence of two or more bytes at the start of
// `s`, or 0: no overlong forms, no surrogates, nothing above U+10FFFF.
size_t utf8length(std::string_view s) {
  const auto at = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char c = at(0);
  size_t n = 0;
  unsigned char lo = 0x80, hi = 0xbf;  // allowed range of the second byte
  if (c >= 0xc2 && c <= 0xdf) {
    n = 2;
  } else if (c >= 0xe0 && c <= 0xef) {
    n = 3;
    if (c == 0xe0) lo = 0xa0;
    if (c == 0xed) hi = 0x9f;
  } else if (c >= 0xf0 && c <= 0xf4) {
    n = 4;
    if (c == 0xf0) lo = 0x90;
    if (c == 0xf4) hi = 0x8f;
  } else {
    return 0;
  }
  if (s.size() < n || at(1) < lo || at(1) > hi) return 0;
  for (size_t i = 2; i < n; ++i)
    if (!iscontinuation(at(i))) return 0;
  return n;
}

void hexescape(std::string& out, unsigned char c) {
  static constexpr char digits[] = "0123456789abcdef";
  out += "\\x";
  out += digits[c >> 4];
  out += digits[c & 0xf];
}

// Appends the escape of control byte `c`.
void controlescape(std::string& out, unsigned char c) {
  switch (c) {
    case '\r':
      out += "\\r";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\t':
      out += "\\t";
      break;
    default:
      hexescape(out, c);
  }
}

bool iscontrol(unsigned char c) {
  return c < 0x20 || c == 0x7f;
}

// Whether `c` goes over as it is: printable ASCII other than the backslash.
bool plain(unsigned char c) {
  return c >= 0x20 && c < 0x7f && c != '\\';
}

// The end of the run of plain bytes of `bytes` from `i`: eight bytes at a
// time while none of them needs a look (names and values are mostly plain).
size_t plainrun(std::string_view bytes, size_t i) {
  constexpr uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
  constexpr uint64_t backslashes = ones * '\\', deletes = ones * 0x7f;
  const auto zerobyte = [&](uint64_t w) { return (w - ones) & ~w & highs; };
  for (; i + 8 <= bytes.size(); i += 8) {
    uint64_t w;
    std::memcpy(&w, bytes.data() + i, 8);
    // A high bit, a byte below 0x20, a backslash or a delete.
    if ((w & highs) || ((w - ones * 0x20) & ~w & highs) || zerobyte(w ^ backslashes) ||
        zerobyte(w ^ deletes))
      break;
  }
  while (i < bytes.size() && plain(static_cast<unsigned char>(bytes[i]))) ++i;
  return i;
}

}  // namespace

std::string controlsescaped(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (const char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if (iscontrol(c))
      controlescape(out, c);
    else
      out += ch;
  }
  return out;
}

void appendvisible(std::string& out, std::string_view bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    const size_t end = plainrun(bytes, i);
    out.append(bytes.substr(i, end - i));
    i = end;
    if (i == bytes.size()) break;
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c >= 0x80) {
      const size_t n = utf8length(bytes.substr(i));
      if (n > 0) {
        out.append(bytes.substr(i, n));
        i += n;
      } else {
        hexescape(out, c);
        ++i;
      }
      continue;
    }
    ++i;
    if (c == '\\')
      out += "\\\\";
    else
      controlescape(out, c);
  }
}

std::string visiblebytes(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  appendvisible(out, bytes);
  return out;
}

}  // namespace relrules
