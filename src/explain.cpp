#include "explain.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <vector>

#include "messages.h"
#include "plan.h"
#include "reader.h"
#include "rule.h"
#include "visible.h"

namespace relrules {
namespace {

// Keeps the rules block and each relation's name, columns and kinds; rows
// are dropped as they come.
class schemasink : public relationsink {
 public:
  void rules(std::vector<std::string> lines) override { rules_ = std::move(lines); }
  void begin(std::string name, std::vector<std::string> columns, bool, idx, idx) override {
    name_ = std::move(name);
    columns_ = std::move(columns);
  }
  void addrows(std::span<const value>, std::span<const idx>, const std::shared_ptr<const void>&,
               std::string_view) override {}
  void addrows(const rowstore&) override {}
  // A column past the first row's values has kind 0, and kinds past the
  // columns are kept apart, as the run reads them (table.h).
  void end(std::vector<int32_t> kinds) override {
    columns cols;
    cols.reserve(columns_.size());
    for (idx i = 0; i < columns_.size(); ++i)
      cols.push_back({std::move(columns_[i]), i < kinds.size() ? kinds[i] : 0});
    kinds.erase(kinds.begin(),
                kinds.begin() + static_cast<std::ptrdiff_t>(std::min(cols.size(), kinds.size())));
    held_.add(std::move(name_), std::move(cols), 0, std::move(kinds));
  }

  const std::vector<std::string>& ruleslines() const { return rules_; }
  schemalist& held() { return held_; }

 private:
  std::vector<std::string> rules_;
  std::string name_;
  std::vector<std::string> columns_;
  schemalist held_;
};

// Rule `number`'s plan text; its result joins `held` as the run adds it.
// `text` is a buffer kept from rule to rule.
void explainrule(const std::string& line, idx number, schemalist& held, std::string& text,
                 writer& out) {
  std::optional<rule> parsed = parse(line);
  if (!parsed) {
    out.put("rule " + std::to_string(number) + ", line " + std::to_string(number) + ": " +
            visiblebytes(line) + "\n     " + visiblebytes(warnbadhead(number)) + "\n");
    return;
  }
  // Rule lines come first in the file: rule N is on line N.
  plan p = planrule(std::move(*parsed), ruleplace{number, number, line}, held);
  rewrite(p);
  text.clear();
  dumpplan(p, text);
  out.put(text);
  const step& merge = p.steps.back();
  if (merge.merge == mergekind::create) held.add(p.head, merge.result, number);
}

}  // namespace

void explaindatabase(std::shared_ptr<const std::string> database, writer& out) {
  schemasink sink;
  readdatabase(std::move(database), sink, 1);  // columns only: one thread does
  const std::vector<std::string>& rules = sink.ruleslines();
  // The last entry is the empty line that ends the block.
  std::string text;
  for (idx j = 0; j + 1 < rules.size(); ++j) explainrule(rules[j], j + 1, sink.held(), text, out);
  out.flush();
}

}  // namespace relrules
