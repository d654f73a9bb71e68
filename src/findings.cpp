/*
 * Turns a kind of mistake and its details into the line a user reads: makefinding fills the kind's
 * two texts, and formatfinding puts the path, position and severity before them.
 */
#include "findings.h"

#include "visible.h"

namespace relrules {
namespace {

// Replaces each {WORD} of `text`, in order, by the next of `parts`.
std::string fill(std::string_view text, const std::string_view*& part,
                 const std::string_view* end) {
  std::string out;
  size_t at = 0;
  while (at < text.size()) {
    const size_t open = text.find('{', at);
    const size_t close = open == std::string_view::npos ? open : text.find('}', open);
    // With no placeholder left, an unclosed one, or no part left, the tail is copied unchanged.
    if (close == std::string_view::npos || part == end) {
      out.append(text.substr(at));
      break;
    }
    out.append(text.substr(at, open - at));
    // Scanning goes on in `text`, not in the inserted part, so a brace in user input is never
    // taken for a placeholder.
    out += visiblebytes(*part++);
    at = close + 1;
  }
  return out;
}

}  // namespace

std::string counted(idx n, std::string_view noun) {
  std::string s = std::to_string(n);
  s += ' ';
  s += noun;
  if (n != 1) s += 's';
  return s;
}

finding makefinding(findingkind kind, idx line, idx column,
                    std::initializer_list<std::string_view> parts) {
  const findingtext& t = textof(kind);
  // fill advances this cursor by reference, so the hint starts at the first part that the
  // description left.
  const std::string_view* part = parts.begin();
  finding f;
  f.line = line;
  f.column = column;
  f.kind = kind;
  f.what = fill(t.what, part, parts.end());
  f.hint = fill(t.hint, part, parts.end());
  return f;
}

std::string formatfinding(std::string_view path, const finding& f) {
  std::string s = visiblebytes(path);
  s += ':';
  s += std::to_string(f.line);
  if (f.column > 0) {
    s += ':';
    s += std::to_string(f.column);
  }
  s += isnote(f) ? ": note: " : ": warning: ";
  s += f.what;
  s += "; ";
  s += f.hint;
  return s;
}

}  // namespace relrules
