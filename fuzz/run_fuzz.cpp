// Fuzz target: the whole run on an in-memory database, console and output
// file text in memory.
//
// Properties checked for every input:
//  - Two runs over the same bytes write the same bytes to all three sinks,
//    the second under the smallest memory budget (rows in temporary files).
//  - The console holds exactly one empty line, its last: every rule line
//    is echoed, in file order, and every other line before the final empty
//    one is a diagnostic line ("k: ..." or "idebejkell").
//  - Standard error holds only warning lines, one for every rule line that
//    has no head.
//  - The output file starts with every relation of the database as read, in
//    file order, in its text form.
// Inputs whose rules could build intermediate relations beyond a fixed size
// (joins without common columns grow as the product of their operands) are
// passed over, so that a finding is a fault and not a legitimately large run.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "budget.h"
#include "check.h"
#include "messages.h"
#include "reader.h"
#include "rule.h"
#include "run.h"
#include "writer.h"

namespace relrules::fuzz {
namespace {

constexpr double kmaxcells = 4e6;  // bound on the cells of one rule's joins
constexpr double kmaxlines = 1e6;  // bound on one rule's diagnostic lines

struct readphase {
  std::vector<std::string> rules;
  std::vector<table> tables;
  std::string printed;  // the text form of each relation as read, in order
};

readphase readphaseof(std::shared_ptr<const std::string> bytes) {
  readphase r;
  catalogue tables{options{}};
  writer w;
  cataloguesink sink(tables, &w, nullptr);
  readdatabase(std::move(bytes), sink, 1);
  r.rules = sink.ruleslines();
  for (idx i = 0; i < tables.size(); ++i) r.tables.push_back(tables[i]);
  r.printed = w.text();
  return r;
}

// A generous upper bound of the work the rules can cause; false when it is
// beyond the fixed limits.
bool smallenough(const readphase& db) {
  std::map<std::string, std::vector<double>> rows;  // name -> row counts
  double maxrows = 1, maxcols = 1;
  for (const table& t : db.tables) {
    rows[t.name()].push_back(static_cast<double>(t.rowcount()));
    maxrows = std::max(maxrows, static_cast<double>(t.rowcount()));
    maxcols = std::max(maxcols, static_cast<double>(t.width()));
  }
  for (size_t j = 0; j + 1 < db.rules.size(); ++j) {
    std::optional<rule> r = parse(db.rules[j]);
    if (!r) continue;
    double operands = static_cast<double>(r->conds.size());
    double lines = 0;
    for (const atom& a : r->atoms) {
      const auto width = static_cast<double>(a.args.size());
      maxcols = std::max(maxcols, width);
      for (const argument& arg : a.args) {
        if (!arg.isvariable()) operands += 1;
        for (const condition& c : r->conds)
          if (arg.isvariable() && arg.text == c.variable) {
            operands += 1;
            lines += width * static_cast<double>(r->headvars.size());
          }
      }
      auto it = rows.find(a.name);
      if (it != rows.end()) operands += static_cast<double>(it->second.size());
    }
    double derived = 1;
    for (double n = 0; n < operands && derived <= kmaxcells; ++n) derived *= maxrows;
    const double cells = derived * (operands + 1) * (maxcols + 1);
    if (cells > kmaxcells || lines > kmaxlines) return false;
    maxcols *= std::max(1.0, operands);
    auto& held = rows[r->headname];
    if (held.empty())
      held.push_back(derived);
    else
      held.back() += derived;
    maxrows = std::max(maxrows, held.back());
  }
  return true;
}

struct outcome {
  std::string output, console, errors;
};

// One run; with `tiny`, under the smallest budget.
outcome runonce(std::shared_ptr<const std::string> bytes, bool tiny) {
  options settings;
  settings.tmpdir = defaulttmpdir();
  if (tiny) settings.memory = kminbudget;
  writer output, console, errors;
  run(std::move(bytes), settings, runio{output, console, errors});
  return {output.text(), console.text(), errors.text()};
}

std::vector<std::string_view> linesof(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

bool isdiagnostic(std::string_view line) {
  return line == "idebejkell" || line.substr(0, 3) == "k: ";
}

void checkconsole(const std::string& console, const std::vector<std::string>& rules) {
  REQUIRE(console.size() >= 1 && console.back() == '\n');
  const size_t blank = console.find("\n\n");
  REQUIRE(console == "\n" || blank == console.size() - 2);
  if (console.size() > 1) REQUIRE(console.front() != '\n');

  const size_t nrules = rules.size() - 1;
  bool ambiguous = false;
  for (size_t j = 0; j < nrules; ++j) ambiguous = ambiguous || isdiagnostic(rules[j]);
  const std::vector<std::string_view> lines = linesof(console);
  size_t j = 0;
  for (size_t n = 0; n + 1 < lines.size(); ++n) {
    if (j < nrules && lines[n] == rules[j]) {
      ++j;
    } else if (!ambiguous) {
      REQUIRE(j > 0 && isdiagnostic(lines[n]));
    }
  }
  REQUIRE(j == nrules);
  REQUIRE(lines.back().empty());
}

void checkerrors(const std::string& errors, const std::vector<std::string>& rules) {
  REQUIRE(errors.empty() || errors.back() == '\n');
  for (std::string_view line : linesof(errors))
    REQUIRE(line.substr(0, 19) == "relrules: warning: ");
  for (size_t j = 0; j + 1 < rules.size(); ++j)
    if (!parse(rules[j])) REQUIRE(errors.find(warnbadhead(j + 1) + "\n") != std::string::npos);
}

}  // namespace
}  // namespace relrules::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace relrules;
  using namespace relrules::fuzz;
  auto bytes = std::make_shared<const std::string>(reinterpret_cast<const char*>(data), size);
  currentinput() = *bytes;

  const readphase db = readphaseof(bytes);
  if (!smallenough(db)) return 0;

  const outcome first = runonce(bytes, false);
  const outcome second = runonce(bytes, true);
  REQUIRE(first.output == second.output);
  REQUIRE(first.console == second.console);
  REQUIRE(first.errors == second.errors);

  checkconsole(first.console, db.rules);
  checkerrors(first.errors, db.rules);
  REQUIRE(first.output.compare(0, db.printed.size(), db.printed) == 0);
  return 0;
}
