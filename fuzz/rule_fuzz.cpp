// Fuzz target: the rule parser on arbitrary rule text.
//
// The input is parsed as one rule text and, when it holds line ends, each of
// its lines is parsed as well (so database files serve as seeds).
//
// Properties checked for every text:
//  - It is refused exactly when it has no "(" or no ")" after its first "(".
//  - Each atom's rule-wide number of its first argument counts the arguments
//    of the atoms before it; a condition's parts are its text's characters 0
//    and 1 and the rest; the head name is the text before the first "(".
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
  for (const auto& v : r.headvars)
    if (v.empty() || has(v, ",)")) return false;
  for (const atom& a : r.atoms)
    for (const argument& arg : a.args) {
      const std::string& t = arg.text;
      if (!arg.isvariable()) {
        if (has(t, "'")) return false;
      } else if (t.empty() || has(t, ",)") || isdigit(t[0]) || t[0] == '\'') {
        return false;
      }
    }
  return true;
}

std::string write(const rule& r) {
  std::string s = r.headname + "(";
  for (size_t z = 0; z < r.headvars.size(); ++z) s += (z ? "," : "") + r.headvars[z];
  s += "):-";
  std::string body;
  for (const atom& a : r.atoms) {
    if (!body.empty()) body += ",";
    body += a.name + "(";
    for (size_t j = 0; j < a.args.size(); ++j) {
      if (j > 0) body += ",";
      body += a.args[j].isvariable() ? a.args[j].text : "'" + a.args[j].text + "'";
    }
    body += ")";
  }
  for (const condition& c : r.conds) {
    if (!body.empty()) body += ",";
    body += c.text;
  }
  // One character after a final atom ends the rule.
  if (r.conds.empty() && !r.atoms.empty()) body += ".";
  return s + body;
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
  size_t args = 0;
  for (const atom& a : r.atoms) {
    REQUIRE(a.first == args);
    args += a.args.size();
  }
  REQUIRE(r.argcount() == args);

  for (const auto& v : r.headvars) {
    REQUIRE(!v.empty());
    REQUIRE(v.find(')') == std::string::npos);
  }
  for (const atom& a : r.atoms) REQUIRE(!has(a.name, "(=<>"));
  for (const condition& c : r.conds) {
    const size_t op = c.text.find_first_of("(=<>");
    REQUIRE(op != std::string::npos && c.text[op] != '(');
    REQUIRE(c.text.find(',', op) == std::string::npos);
    REQUIRE(c.variable == c.text.substr(0, 1));
    REQUIRE(c.op == (c.text.size() > 1 ? c.text[1] : '\0'));
    REQUIRE(c.value == (c.text.size() > 2 ? c.text.substr(2) : ""));
    REQUIRE(c.quoted == (c.text.size() > 3 && c.text[3] == '\''));
  }

  if (writable(r)) {
    const std::string canonical = write(r);
    std::optional<rule> again = parse(canonical);
    REQUIRE(again.has_value());
    REQUIRE(r == *again);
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
