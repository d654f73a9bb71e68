#include "reader.h"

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
  const size_t n = d.size();
  size_t i = in.pos - 1;  // where in.ch was read
  size_t start = i;
  for (;;) {
    if (i == n) {  // the read after the last character fails
      in.eof = true;
      in.pos = n;
      in.ch = d[n - 1];
      break;
    }
    const char c = d[i];
    if (c == '\n') {
      in.ch = c;
      in.pos = i + 1;
      break;
    }
    if (c == '\'' || c == ',') {
      if (i > start) {
        t.pushvalue(value(d.data() + start, i - start));
        if (kinds) kinds->push_back(c == '\'' ? 1 : 0);
      }
      start = i + 1;
    }
    ++i;
  }
  if (i > start) {
    t.pushvalue(value(d.data() + start, i - start));
    if (kinds) kinds->push_back(0);
  }
  t.endrow();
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
