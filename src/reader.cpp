#include "reader.h"

#include <cstring>

namespace relrules {
namespace {

bool iswhitespace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Scans one row whose first character is in `in.ch`, up to and including its
// line end or to the end of the file, and appends it to `t`. A value is a
// maximal run of characters other than quote, comma and line end; its kind is
// 1 when a quote ends it, else 0. Kinds are noted in `kinds` when given.
void scanrow(source& in, table& t, std::vector<int32_t>* kinds) {
  if (in.eof || in.ch == '\n') {
    t.endrow();
    return;
  }
  const std::string& d = *in.data;
  const char* const base = d.data();
  const char* const fileend = base + d.size();
  const char* const first = base + (in.pos - 1);  // where in.ch was read
  const char* nl = static_cast<const char*>(std::memchr(first, '\n', fileend - first));
  const char* const lineend = nl ? nl : fileend;
  const char* start = first;
  for (const char* q = first; q < lineend; ++q) {
    const char c = *q;
    if (c != '\'' && c != ',') continue;
    if (q > start) {
      t.pushvalue(value(start, static_cast<size_t>(q - start)));
      if (kinds) kinds->push_back(c == '\'' ? 1 : 0);
    }
    start = q + 1;
  }
  if (lineend > start) {
    t.pushvalue(value(start, static_cast<size_t>(lineend - start)));
    if (kinds) kinds->push_back(0);
  }
  if (nl) {
    in.ch = '\n';
    in.pos = static_cast<size_t>(nl - base) + 1;
  } else {  // the read after the last character fails
    in.eof = true;
    in.pos = d.size();
    in.ch = d.back();
  }
  t.endrow();
}

// Reserves room for the relation whose rows start at `from`: it ends at the
// first empty line or at the end of the file; every value in it ends at a
// quote, a comma or a line end, so those bound the number of values.
void reserverows(const std::string& d, size_t from, table& t) {
  if (from >= d.size()) return;
  const char* p = d.data() + from;
  const void* blank = memmem(p, d.size() - from, "\n\n", 2);
  const size_t len =
      blank ? static_cast<size_t>(static_cast<const char*>(blank) - p) + 1 : d.size() - from;
  size_t lines = 1, delimiters = 0;
  for (size_t i = 0; i < len; ++i) {
    const char c = p[i];
    lines += c == '\n';
    delimiters += (c == ',') | (c == '\'');
  }
  t.reserve(lines, lines + delimiters);
}

}  // namespace

bool source::next() {
  if (eof) return false;
  const std::string& d = *data;
  if (skipws)
    while (pos < d.size() && iswhitespace(d[pos])) ++pos;
  if (pos >= d.size()) {
    eof = true;
    return false;
  }
  ch = d[pos++];
  return true;
}

void preread(source& in, std::vector<std::string>& rules) {
  const std::string& d = *in.data;
  for (;;) {
    if (in.eof || in.pos >= d.size()) {
      // A line read at the end of the file is empty; it ends the block.
      in.eof = true;
      rules.emplace_back();
      return;
    }
    const size_t nl = d.find('\n', in.pos);
    const bool lastline = nl == std::string::npos;
    const size_t end = lastline ? d.size() : nl;
    rules.emplace_back(d, in.pos, end - in.pos);
    const bool empty = end == in.pos;
    in.pos = lastline ? end : end + 1;
    if (empty) return;
    if (lastline) {  // the file ends inside this rule line
      in.eof = true;
      rules.emplace_back();
      return;
    }
  }
}

table readschema(source& in, bool& cutoff) {
  cutoff = false;
  std::string name;
  std::vector<std::string> columns;
  while (in.ch != '(') {
    name += in.ch;
    if (!in.next()) {
      cutoff = true;
      return table(std::move(name), std::move(columns));
    }
  }
  in.skipws = false;
  if (!in.next()) {
    cutoff = true;
  } else {
    while (!cutoff && in.ch != ')' && in.ch != '\n') {
      std::string column;
      while (in.ch != ',' && in.ch != ')') {
        column += in.ch;
        if (!in.next()) {
          cutoff = true;
          break;
        }
      }
      if (cutoff) {
        if (!column.empty()) columns.push_back(std::move(column));
        break;
      }
      columns.push_back(std::move(column));
      // A failed read after ")" leaves ")" in ch and ends the list normally;
      // after "," the list is cut off.
      if (!in.next() && in.ch != ')') cutoff = true;
    }
  }
  in.skipws = true;
  return table(std::move(name), std::move(columns));
}

void readtable(source& in, table& t) {
  in.skipws = false;
  t.clearsch();
  t.hold(in.data);
  in.next();
  if (!in.eof) reserverows(*in.data, in.pos - 1, t);
  std::vector<int32_t> kinds;
  scanrow(in, t, &kinds);
  t.setsch(std::move(kinds));
  in.next();
  bool complete = in.ch == '\n';
  while (!complete && !in.eof) {
    scanrow(in, t, nullptr);
    in.next();
    complete = in.ch == '\n';
  }
  in.skipws = true;
}

}  // namespace relrules
