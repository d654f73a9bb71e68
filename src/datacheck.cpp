#include "datacheck.h"

#include <cstring>

#include "reader.h"

namespace relrules {
namespace {

// A count of one kind of data finding within a part of the file, and where
// it first occurs.
struct tally {
  idx count = 0;
  idx line = 0;
  idx column = 0;      // byte column from 1, where the finding has one
  idx values = 0;      // for row widths: the first such row's number of values
  std::string first;   // for values: the first such value
  bool front = false;  // for values: the first one's blank is at its start

  void note(idx at) {
    if (count++ == 0) line = at;
  }
};

// A line that holds only blanks, at least one.
bool blankline(std::string_view l) {
  if (l.empty()) return false;
  for (char c : l)
    if (!isblank(c)) return false;
  return true;
}

// "name(cols)" alone on a line, a carriage return allowed at its end.
bool looksschema(std::string_view l) {
  if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
  if (l.size() < 3 || l.back() != ')') return false;
  const size_t open = l.find('(');
  if (open == 0 || open == std::string_view::npos) return false;
  if (l.find_first_of("()',") < open) return false;
  return l.find_first_of("()'", open + 1) == l.size() - 1;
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

// Takes the file from the reader, a row at a time with its line, and keeps
// the layout and the tallies of each part; no row is stored.
class scanner : public relationsink {
 public:
  filelayout take() { return std::move(out_); }

  void rules(std::vector<std::string> lines) override {
    linetallies t;
    lines.pop_back();  // the empty line that ends the block
    for (idx i = 0; i < lines.size(); ++i) {
      t.look(lines[i], i + 1);
      out_.rules.push_back({std::move(lines[i]), i + 1});
    }
    t.report(out_.findings, "rules block");
  }

  bool wantslines() const override { return true; }
  void line(idx number, std::string_view text) override {
    line_ = number;
    text_ = text;
  }

  void begin(std::string name, std::vector<std::string> columns, bool, idx, idx) override {
    shape_ = relationshape{std::move(name), {}, {}, line_, {}};
    for (std::string& c : columns) shape_.cols.push_back({std::move(c), 0});
    shape_.facts.resize(shape_.cols.size());
    schematext_ = text_;
    rows_ = 0;
    width_ = schema_ = blankrow_ = blankvalue_ = dquote_ = tally{};
    lines_ = linetallies{};
    emptyfirst_ = emptyschema_ = lastblank_ = false;
    next_.clear();
  }

  void addrows(std::span<const value> values, std::span<const idx> ends,
               const std::shared_ptr<const void>&, std::string_view) override {
    idx from = 0;
    for (const idx to : ends) {
      row(values.subspan(from, to - from));
      from = to;
    }
  }
  void addrows(const rowstore&) override {}  // not sent to a sink that wants lines

  void end(std::vector<int32_t> kinds) override {
    // Each column takes its first row value's kind; 0 when there is none.
    const idx w = shape_.cols.size();
    for (idx j = 0; j < w && j < kinds.size(); ++j) shape_.cols[j].kind = kinds[j];
    if (kinds.size() > w)
      shape_.extrakinds.assign(kinds.begin() + static_cast<std::ptrdiff_t>(w), kinds.end());
    report();
    out_.relations.push_back(std::move(shape_));
  }

 private:
  // The row of line_ with `values`.
  void row(std::span<const value> values) {
    const idx n = rows_++;
    lines_.look(text_, line_);
    if (n == 0 && values.empty() && text_.empty()) {
      // An empty line right after the schema line: a relation without rows.
      // Or the schema line's own line end, read as a row after ",)".
      if (line_ != shape_.line) {
        emptyfirst_ = true;
        return;
      }
      if (std::string_view(schematext_).ends_with(",)")) {
        emptyschema_ = true;
        return;
      }
    }
    if (n == 1 && emptyfirst_) next_ = text_;
    const bool afterblank = lastblank_;
    lastblank_ = blankline(text_);
    if (lastblank_) {
      blankrow_.note(line_);
      return;
    }
    if (values.size() != shape_.cols.size()) {
      if (width_.count == 0) width_.values = values.size();
      width_.note(line_);
    }
    // A schema line right after an empty first row or a line of blanks is
    // told in that finding.
    if (looksschema(text_) && !(n == 1 && emptyfirst_) && !afterblank) schema_.note(line_);
    for (idx j = 0; j < values.size(); ++j) {
      const value v = values[j];
      if (j < shape_.facts.size()) shape_.facts[j].add(v);
      if (isblank(v.front()) || isblank(v.back())) notevalue(blankvalue_, v, isblank(v.front()));
      if (v.front() == '"' || v.back() == '"') notevalue(dquote_, v, true);
    }
  }

  // A value of the row on line_ for `t`, at its first byte or its last.
  void notevalue(tally& t, value v, bool front) {
    if (t.count == 0) {
      const idx at = static_cast<idx>(v.data() - text_.data());
      t.column = 1 + at + (front ? 0 : v.size() - 1);
      t.first = std::string(v.substr(0, 40));
      t.front = front;
    }
    t.note(line_);
  }

  // What follows a relation's empty first row.
  std::string afterempty() const {
    const std::string& n = shape_.name;
    std::string out;
    if (rows_ == 1) {
      out.append("'").append(n).append("' holds one row without values");
    } else if (looksschema(next_)) {
      out.append("'").append(next_, 0, next_.find('('));
      out.append("' below is read as rows of '").append(n).append("'");
    } else {
      out.append("the lines below, to the next empty line, are read as rows of '");
      out.append(n).append("'");
    }
    return out;
  }

  void report() {
    const relationshape& s = shape_;
    std::vector<finding>& f = out_.findings;
    if (emptyfirst_)
      f.push_back(makefinding(findingkind::norows, s.line, 0, {s.name, afterempty()}));
    if (emptyschema_)
      f.push_back(
          makefinding(findingkind::trailingcomma, s.line, schematext_.size() - 1, {s.name}));
    if (width_.count)
      f.push_back(makefinding(findingkind::rowwidth, width_.line, 0,
                              {s.name, counted(width_.values, "value"),
                               counted(s.cols.size(), "column"), std::to_string(width_.count)}));
    if (blankrow_.count)
      f.push_back(makefinding(findingkind::blankrow, blankrow_.line, 0,
                              {s.name, std::to_string(blankrow_.count)}));
    if (schema_.count)
      f.push_back(makefinding(findingkind::schemarow, schema_.line, 0,
                              {s.name, std::to_string(schema_.count)}));
    if (blankvalue_.count)
      f.push_back(makefinding(findingkind::blankvalue, blankvalue_.line, blankvalue_.column,
                              {s.name, blankvalue_.first, blankvalue_.front ? "starts" : "ends",
                               std::to_string(blankvalue_.count)}));
    if (dquote_.count)
      f.push_back(makefinding(findingkind::doublequoteddata, dquote_.line, dquote_.column,
                              {s.name, dquote_.first, std::to_string(dquote_.count)}));
    lines_.report(f, "relation '" + s.name + "'");
  }

  filelayout out_;
  relationshape shape_;
  idx line_ = 1;
  std::string_view text_;
  std::string schematext_;  // the current relation's schema line
  std::string next_;        // the line after an empty first row
  idx rows_ = 0;
  bool emptyfirst_ = false, emptyschema_ = false;
  bool lastblank_ = false;  // the row before was a line of blanks
  tally width_, schema_, blankrow_, blankvalue_, dquote_;
  linetallies lines_;
};

}  // namespace

void columnfacts::add(std::string_view v) {
  if (!numbers) return;
  bool digits = !v.empty() && v.size() <= maxdigits;
  for (char c : v) digits = digits && c >= '0' && c <= '9';
  if (!digits) {
    numbers = false;
    least = most = {};
    return;
  }
  std::string& lo = least[v.size()];
  std::string& hi = most[v.size()];
  if (lo.empty() || v < lo) lo = v;
  if (hi.empty() || v > hi) hi = v;
}

filelayout checkdata(std::string_view bytes) {
  filelayout out;
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF")
    out.findings.push_back(makefinding(findingkind::bom, 1, 1, {}));
  scanner s;
  readdatabase(database{nullptr, bytes, nullptr, nullptr}, s, 1);  // lines come one at a time
  filelayout read = s.take();
  out.rules = std::move(read.rules);
  out.relations = std::move(read.relations);
  out.findings.insert(out.findings.end(), std::make_move_iterator(read.findings.begin()),
                      std::make_move_iterator(read.findings.end()));
  return out;
}

}  // namespace relrules
