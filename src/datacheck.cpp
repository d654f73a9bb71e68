#include "datacheck.h"

#include <cstring>

#include "cursor.h"

namespace relrules {
namespace {

// The reader's cursor with line numbers.
struct source : cursor {
  idx counted = 0;  // line numbers are known up to this offset
  idx line = 1;     // the line of offset `counted`

  // Line of offset `at`; offsets must not decrease from call to call.
  idx lineof(idx at) {
    for (; counted < at && counted < d.size(); ++counted) line += d[counted] == '\n';
    return line;
  }
};

// A count of one kind of data finding within a part of the file, and where
// it first occurs.
struct tally {
  idx count = 0;
  idx line = 0;
  idx values = 0;  // for row widths: the first such row's number of values

  void note(idx at) {
    if (count++ == 0) line = at;
  }
};

// "name(cols)" alone on a line, a carriage return allowed at its end.
bool looksschema(std::string_view l) {
  if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
  if (l.size() < 3 || l.back() != ')') return false;
  const size_t open = l.find('(');
  if (open == 0 || open == std::string_view::npos) return false;
  if (l.find_first_of("()',") < open) return false;
  return l.find_first_of("()'", open + 1) == l.size() - 1;
}

// Values of a row line: maximal runs of characters other than quote and comma.
idx countvalues(std::string_view l) {
  idx n = 0;
  bool in = false;
  for (char c : l) {
    const bool delimiter = c == '\'' || c == ',';
    n += !delimiter && !in;
    in = !delimiter;
  }
  return n;
}

// Per part of the file (the rules block or one relation): line-level tallies.
struct linetallies {
  tally cr, nul;
  void look(std::string_view l, idx line) {
    if (!l.empty() && l.back() == '\r') cr.note(line);
    if (!l.empty() && std::memchr(l.data(), '\0', l.size())) nul.note(line);
  }
  void report(std::vector<finding>& out, std::string_view place) const {
    if (cr.count)
      out.push_back(
          makefinding(findingkind::carriagereturn, cr.line, 0, {place, std::to_string(cr.count)}));
    if (nul.count)
      out.push_back(makefinding(findingkind::nul, nul.line, 0, {place, std::to_string(nul.count)}));
  }
};

class scanner {
 public:
  explicit scanner(std::string_view bytes) { in_.d = bytes; }

  filelayout run() {
    if (in_.d.substr(0, 3) == "\xEF\xBB\xBF")
      out_.findings.push_back(makefinding(findingkind::bom, 1, 1, {}));
    readrules();
    in_.next();
    while (!in_.eof) {
      readrelation();
      in_.next();
    }
    return std::move(out_);
  }

 private:
  void readrules() {
    linetallies t;
    const std::string_view d = in_.d;
    idx line = 1;
    while (in_.pos < d.size()) {
      const idx nl = d.find('\n', in_.pos);
      const idx end = nl == std::string_view::npos ? d.size() : nl;
      const std::string_view l = d.substr(in_.pos, end - in_.pos);
      in_.pos = nl == std::string_view::npos ? end : end + 1;
      if (l.empty()) break;
      out_.rules.push_back({l, line});
      t.look(l, line);
      ++line;
    }
    t.report(out_.findings, "rules block");
  }

  // The schema line at in_.ch, as the reader's readschema reads it.
  relationshape readschema() {
    relationshape s;
    s.line = in_.lineof(in_.pos - 1);
    while (in_.ch != '(') {
      s.name += in_.ch;
      if (!in_.next()) return s;
    }
    in_.skipws = false;
    if (in_.next()) {
      bool cut = false;
      while (!cut && in_.ch != ')' && in_.ch != '\n') {
        std::string column;
        while (in_.ch != ',' && in_.ch != ')') {
          column += in_.ch;
          if (!in_.next()) {
            cut = true;
            break;
          }
        }
        if (cut) {
          if (!column.empty()) s.columns.push_back(std::move(column));
          break;
        }
        s.columns.push_back(std::move(column));
        if (!in_.next() && in_.ch != ')') cut = true;
      }
    }
    in_.skipws = true;
    return s;
  }

  // The row whose first character is in in_.ch, up to its line end.
  void scanrow(relationshape& s, bool first) {
    std::string_view l;
    idx line;
    if (in_.eof || in_.ch == '\n') {
      line = in_.lineof(in_.eof ? in_.d.size() : in_.pos - 1);
    } else {
      const idx start = in_.pos - 1;
      const idx nl = in_.d.find('\n', start);
      const idx end = nl == std::string_view::npos ? in_.d.size() : nl;
      l = in_.d.substr(start, end - start);
      line = in_.lineof(start);
      if (nl == std::string_view::npos) {
        in_.eof = true;
        in_.pos = in_.d.size();
        in_.ch = in_.d.back();
      } else {
        in_.ch = '\n';
        in_.pos = nl + 1;
      }
    }
    if (first) s.kinds = firstkinds(l);
    const idx values = countvalues(l);
    if (values != s.columns.size()) {
      if (width_.count == 0) width_.values = values;
      width_.note(line);
    }
    if (looksschema(l)) schema_.note(line);
    lines_.look(l, line);
  }

  static std::vector<int32_t> firstkinds(std::string_view l) {
    std::vector<int32_t> kinds;
    idx start = 0;
    for (idx q = 0; q < l.size(); ++q) {
      if (l[q] != '\'' && l[q] != ',') continue;
      if (q > start) kinds.push_back(l[q] == '\'' ? 1 : 0);
      start = q + 1;
    }
    if (l.size() > start) kinds.push_back(0);
    return kinds;
  }

  void readrelation() {
    relationshape s = readschema();
    width_ = schema_ = tally{};
    lines_ = linetallies{};
    in_.skipws = false;
    in_.next();
    scanrow(s, true);
    in_.next();
    bool complete = in_.ch == '\n';
    while (!complete && !in_.eof) {
      scanrow(s, false);
      in_.next();
      complete = in_.ch == '\n';
    }
    in_.skipws = true;
    report(s);
    out_.relations.push_back(std::move(s));
  }

  void report(const relationshape& s) {
    std::vector<finding>& f = out_.findings;
    if (width_.count)
      f.push_back(makefinding(findingkind::rowwidth, width_.line, 0,
                              {s.name, std::to_string(width_.values),
                               std::to_string(s.columns.size()), std::to_string(width_.count)}));
    if (schema_.count)
      f.push_back(makefinding(findingkind::schemarow, schema_.line, 0,
                              {s.name, std::to_string(schema_.count)}));
    lines_.report(f, "relation '" + s.name + "'");
  }

  source in_;
  filelayout out_;
  tally width_, schema_;
  linetallies lines_;
};

}  // namespace

filelayout checkdata(std::string_view bytes) {
  return scanner(bytes).run();
}

}  // namespace relrules
