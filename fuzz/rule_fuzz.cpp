// Fuzz target: the rule parser on arbitrary rule text.
//
// The input is parsed as one rule text and, when it holds line ends, each of
// its lines is parsed as well (so database files serve as seeds).
//
// Properties checked for every text:
//  - It is refused exactly when it has no "(" or no ")" after its first "(".
//  - argkind has one entry per argument, each 0 or 1; bounds has one entry
//    more than atoms, starts at 0, never decreases and ends at the number of
//    arguments; the head name is the text before the first "(".
//  - Head variables are never empty and hold no ")";
//    conditions hold an operator before any "(" and no "," after it.
//  - Canonical form: a rule whose parts can be written back unambiguously
//    (see writable) is written as head(vars):-atoms,conditions with every
//    constant quoted, and parsing that text gives the same parts.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "check.h"
#include "rule.h"

namespace relrules::fuzz {
namespace {

bool isdigit(char c) {
  return c >= '0' && c <= '9';
}
bool has(std::string_view s, std::string_view chars) {
  return s.find_first_of(chars) != std::string_view::npos;
}

bool writable(const rule& r) {
  for (const auto& v : r.nm)
    if (v.empty() || has(v, ",)")) return false;
  for (size_t i = 0; i < r.args.size(); ++i) {
    const std::string& a = r.args[i];
    if (r.argkind[i] == 0) {
      if (has(a, "'")) return false;
    } else if (a.empty() || has(a, ",)") || isdigit(a[0]) || a[0] == '\'') {
      return false;
    }
  }
  return true;
}

std::string write(const rule& r) {
  std::string s = r.headname + "(";
  for (size_t z = 0; z < r.nm.size(); ++z) s += (z ? "," : "") + r.nm[z];
  s += "):-";
  std::string body;
  for (size_t k = 0; k < r.atoms.size(); ++k) {
    if (!body.empty()) body += ",";
    body += r.atoms[k] + "(";
    for (int i = r.bounds[k]; i < r.bounds[k + 1]; ++i) {
      if (i > r.bounds[k]) body += ",";
      const std::string& a = r.args[static_cast<size_t>(i)];
      body += r.argkind[static_cast<size_t>(i)] == 0 ? "'" + a + "'" : a;
    }
    body += ")";
  }
  for (const auto& c : r.conds) {
    if (!body.empty()) body += ",";
    body += c;
  }
  // One character after a final atom ends the rule.
  if (r.conds.empty() && !r.atoms.empty()) body += ".";
  return s + body;
}

bool sameparts(const rule& a, const rule& b) {
  return a.headname == b.headname && a.nm == b.nm && a.atoms == b.atoms && a.args == b.args &&
         a.argkind == b.argkind && a.bounds == b.bounds && a.conds == b.conds;
}

void checkrule(std::string_view text) {
  std::optional<rule> parsed = parse(text);
  const size_t open = text.find('(');
  const bool ishead =
      open != std::string_view::npos && text.find(')', open + 1) != std::string_view::npos;
  REQUIRE(parsed.has_value() == ishead);
  if (!parsed) return;
  const rule& r = *parsed;

  REQUIRE(r.headname == text.substr(0, open));
  REQUIRE(r.argkind.size() == r.args.size());
  for (int k : r.argkind) REQUIRE(k == 0 || k == 1);
  REQUIRE(r.bounds.size() == r.atoms.size() + 1);
  REQUIRE(r.bounds.front() == 0);
  for (size_t k = 1; k < r.bounds.size(); ++k) REQUIRE(r.bounds[k - 1] <= r.bounds[k]);
  REQUIRE(static_cast<size_t>(r.bounds.back()) == r.args.size());

  for (const auto& v : r.nm) {
    REQUIRE(!v.empty());
    REQUIRE(v.find(')') == std::string::npos);
  }
  for (const auto& a : r.atoms) REQUIRE(!has(a, "(=<>"));
  for (const auto& c : r.conds) {
    const size_t op = c.find_first_of("(=<>");
    REQUIRE(op != std::string::npos && c[op] != '(');
    REQUIRE(c.find(',', op) == std::string::npos);
  }

  if (writable(r)) {
    const std::string canonical = write(r);
    std::optional<rule> again = parse(canonical);
    REQUIRE(again.has_value());
    REQUIRE(sameparts(r, *again));
  }
}

}  // namespace
}  // namespace relrules::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace relrules::fuzz;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  currentinput() = text;
  checkrule(text);
  if (text.find('\n') != std::string_view::npos) {
    size_t start = 0;
    while (start <= text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string_view::npos) end = text.size();
      checkrule(text.substr(start, end - start));
      start = end + 1;
    }
  }
  return 0;
}
