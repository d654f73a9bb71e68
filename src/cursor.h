// The character cursor over the database file's bytes that the reader walks
// with.
//
// next() reads one character into ch with the semantics of a formatted
// character read from a stream: while skipws is set it first passes over
// whitespace; at the end it leaves ch unchanged, sets eof and fails for good.
#pragma once

#include <string_view>

#include "idx.h"

namespace relrules {

inline bool iswhitespace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

struct cursor {
  cursor() = default;
  explicit cursor(std::string_view text) : d(text) {}

  std::string_view d;  // the whole file
  idx pos = 0;         // next character to read
  bool eof = false;
  bool skipws = true;
  char ch = 0;  // the character last read

  // Reads one character into ch; false (and ch unchanged) at the end.
  bool next() {
    if (eof) return false;
    if (skipws)
      while (pos < d.size() && iswhitespace(d[pos])) ++pos;
    if (pos >= d.size()) {
      eof = true;
      return false;
    }
    ch = d[pos++];
    return true;
  }
};

}  // namespace relrules
