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
    shape_ = relationshape{std::move(name), std::move(columns), {}, line_};
    width_ = schema_ = tally{};
    lines_ = linetallies{};
  }

  void addrows(std::span<const value>, std::span<const idx> ends,
               const std::shared_ptr<const void>&, std::string_view) override {
    idx from = 0;
    for (const idx to : ends) {
      row(to - from);
      from = to;
    }
  }
  void addrows(const rowstore&) override {}  // not sent to a sink that wants lines

  void end(std::vector<int32_t> kinds) override {
    shape_.kinds = std::move(kinds);
    report();
    out_.relations.push_back(std::move(shape_));
  }

 private:
  // The row of line_ with `values` values.
  void row(idx values) {
    if (values != shape_.columns.size()) {
      if (width_.count == 0) width_.values = values;
      width_.note(line_);
    }
    if (looksschema(text_)) schema_.note(line_);
    lines_.look(text_, line_);
  }

  void report() {
    const relationshape& s = shape_;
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

  filelayout out_;
  relationshape shape_;
  idx line_ = 1;
  std::string_view text_;
  tally width_, schema_;
  linetallies lines_;
};

}  // namespace

filelayout checkdata(std::string_view bytes) {
  filelayout out;
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF")
    out.findings.push_back(makefinding(findingkind::bom, 1, 1, {}));
  scanner s;
  readdatabase(database{nullptr, bytes, nullptr}, s);
  filelayout read = s.take();
  out.rules = std::move(read.rules);
  out.relations = std::move(read.relations);
  out.findings.insert(out.findings.end(), std::make_move_iterator(read.findings.begin()),
                      std::make_move_iterator(read.findings.end()));
  return out;
}

}  // namespace relrules
