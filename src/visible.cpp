#include "visible.h"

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
  // The printable ASCII up to the first byte that may need an escape goes
  // over in one piece: names and values are mostly nothing else.
  size_t i = 0;
  while (i < bytes.size()) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c < 0x20 || c >= 0x7f || c == '\\') break;
    ++i;
  }
  out.append(bytes.substr(0, i));
  while (i < bytes.size()) {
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
    else if (iscontrol(c))
      controlescape(out, c);
    else
      out += static_cast<char>(c);
  }
}

std::string visiblebytes(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  appendvisible(out, bytes);
  return out;
}

}  // namespace relrules
