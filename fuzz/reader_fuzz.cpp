// Fuzz target: the database file reader on arbitrary bytes.
//
// Properties checked for every input:
//  - The readers give exactly what a plain character-by-character reading
//    through a standard input stream gives (the reference below, written
//    straight from the file format with the program's choices for a file
//    that ends inside the rules block or a schema line): rules, names,
//    columns, kinds, rows and the cut-off flags.
//  - The rules block ends with exactly one empty entry; values are never
//    empty and hold no quote, comma or line end; kinds are 0 or 1, those of
//    the first row's values (past the header the extra kinds), a column
//    past them of kind 0; names hold no whitespace.
//  - Round trip: a relation that can be written and read back unchanged
//    (see roundtrippable) is printed, read back from the printed text, and
//    gives the same relation, rows sorted and distinct.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "check.h"
#include "reader.h"
#include "relations.h"
#include "run.h"
#include "table.h"
#include "writer.h"

namespace relrules::fuzz {
namespace {

using test::kindsof;
using test::namesof;
using test::rowsof;

struct refrelation {
  std::string name;
  std::vector<std::string> columns;
  std::vector<int32_t> kinds;
  std::vector<std::vector<std::string>> rows;
  bool cutoff = false;
};

struct refdatabase {
  std::vector<std::string> rules;
  std::vector<refrelation> relations;
};

// Reference reader over std::istringstream with formatted char reads.
class reference {
 public:
  explicit reference(const std::string& bytes) : in_(bytes) {}

  refdatabase read() {
    refdatabase db;
    preread(db.rules);
    in_ >> std::skipws;
    in_ >> ch_;
    while (!in_.eof()) {
      refrelation r = readschema();
      readtable(r);
      db.relations.push_back(std::move(r));
      in_ >> ch_;
    }
    return db;
  }

 private:
  void preread(std::vector<std::string>& rules) {
    std::string line;
    for (;;) {
      if (!std::getline(in_, line)) {  // nothing left: an empty line
        rules.emplace_back();
        in_.clear(std::ios::eofbit);
        return;
      }
      rules.push_back(line);
      if (line.empty()) return;
      if (in_.eof()) {  // the file ends inside this line
        rules.emplace_back();
        return;
      }
    }
  }

  bool get() { return static_cast<bool>(in_ >> ch_); }

  refrelation readschema() {
    refrelation r;
    while (ch_ != '(') {
      r.name += ch_;
      if (!get()) {
        r.cutoff = true;
        return r;
      }
    }
    in_ >> std::noskipws;
    if (!get()) {
      r.cutoff = true;
    } else {
      while (ch_ != ')' && ch_ != '\n') {
        std::string column;
        bool ended = false;
        while (ch_ != ',' && ch_ != ')') {
          column += ch_;
          if (!get()) {
            ended = true;
            break;
          }
        }
        if (ended) {
          r.cutoff = true;
          if (!column.empty()) r.columns.push_back(column);
          break;
        }
        r.columns.push_back(column);
        if (!get()) {
          if (ch_ != ')') r.cutoff = true;
          break;
        }
      }
    }
    in_ >> std::skipws;
    r.kinds.assign(r.columns.size(), 1);
    return r;
  }

  std::vector<std::string> scanrow(std::vector<int32_t>* kinds) {
    std::vector<std::string> row;
    std::string buffer;
    while (ch_ != '\n' && !in_.eof()) {
      if (ch_ != '\'' && ch_ != ',') {
        buffer += ch_;
      } else if (!buffer.empty()) {
        row.push_back(buffer);
        buffer.clear();
        if (kinds) kinds->push_back(ch_ == '\'' ? 1 : 0);
      }
      get();
    }
    if (!buffer.empty()) {
      row.push_back(buffer);
      if (kinds) kinds->push_back(0);
    }
    return row;
  }

  void readtable(refrelation& r) {
    in_ >> std::noskipws;
    r.kinds.clear();
    get();
    std::vector<int32_t> kinds;
    r.rows.push_back(scanrow(&kinds));
    r.kinds = kinds;
    get();
    bool complete = ch_ == '\n';
    while (!complete && !in_.eof()) {
      r.rows.push_back(scanrow(nullptr));
      get();
      complete = ch_ == '\n';
    }
    in_ >> std::skipws;
  }

  std::istringstream in_;
  char ch_ = 0;
};

bool iswhitespace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

readresult readall(std::shared_ptr<const std::string> bytes) {
  return readtables(std::move(bytes), options{});
}

// A relation whose text form reads back as the same relation.
bool roundtrippable(const table& t) {
  const std::string& name = t.name();
  if (name.empty()) return false;
  for (char c : name)
    if (iswhitespace(c) || c == '(') return false;
  const auto& columns = namesof(t);
  if (columns.empty()) return false;
  for (const auto& c : columns) {
    if (c.empty()) return false;
    for (char ch : c)
      if (ch == ',' || ch == ')' || ch == '\n') return false;
  }
  const auto& kinds = kindsof(t);
  if (kinds.size() != columns.size()) return false;
  for (int32_t k : kinds)
    if (k != 0 && k != 1) return false;
  if (t.rowcount() == 0) return false;
  for (idx i = 0; i < t.rowcount(); ++i) {
    row r = t.rowat(i);
    if (r.size() != columns.size()) return false;
    for (value v : r) {
      if (v.empty()) return false;
      for (char ch : v)
        if (ch == '\'' || ch == ',' || ch == '\n') return false;
    }
  }
  return true;
}

void checkroundtrip(table t) {
  writer w;
  t.print(w, options{});  // sorts and drops repeats in place
  const auto expected = rowsof(t);
  for (size_t i = 1; i < expected.size(); ++i) REQUIRE(expected[i - 1] < expected[i]);
  auto text = std::make_shared<std::string>("\n" + w.text());
  readresult back = readall(text);
  REQUIRE(back.rules.size() == 1);
  REQUIRE(back.tables.size() == 1);
  REQUIRE(!back.cutoff[0]);
  const table& b = back.tables[0];
  REQUIRE(b.name() == t.name());
  REQUIRE(namesof(b) == namesof(t));
  REQUIRE(kindsof(b) == kindsof(t));
  REQUIRE(rowsof(b) == expected);
  // Printing the read-back relation gives the same text again.
  table again = b;
  writer w2;
  again.print(w2, options{});
  REQUIRE(w2.text() == w.text());
}

}  // namespace
}  // namespace relrules::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace relrules;
  using namespace relrules::fuzz;
  auto bytes = std::make_shared<const std::string>(reinterpret_cast<const char*>(data), size);
  currentinput() = *bytes;

  readresult got = readall(bytes);
  refdatabase want = reference(*bytes).read();

  REQUIRE(got.rules == want.rules);
  REQUIRE(!got.rules.empty() && got.rules.back().empty());
  for (size_t j = 0; j + 1 < got.rules.size(); ++j) REQUIRE(!got.rules[j].empty());

  REQUIRE(got.tables.size() == want.relations.size());
  for (size_t i = 0; i < got.tables.size(); ++i) {
    const table& t = got.tables[i];
    const refrelation& r = want.relations[i];
    REQUIRE(t.name() == r.name);
    REQUIRE(namesof(t) == r.columns);
    std::vector<int32_t> kinds = r.kinds;  // the first row's
    if (kinds.size() < r.columns.size()) kinds.resize(r.columns.size(), 0);
    REQUIRE(kindsof(t) == kinds);
    REQUIRE(rowsof(t) == r.rows);
    REQUIRE(got.cutoff[i] == r.cutoff);

    for (char c : t.name()) REQUIRE(!iswhitespace(c));
    REQUIRE(t.rowcount() >= 1);
    REQUIRE(kindsof(t).size() == std::max(t.width(), t.rowat(0).size()));
    for (int32_t k : kindsof(t)) REQUIRE(k == 0 || k == 1);
    for (idx n = 0; n < t.rowcount(); ++n)
      for (value v : t.rowat(n)) {
        REQUIRE(!v.empty());
        for (char c : v) REQUIRE(c != '\'' && c != ',' && c != '\n');
      }
    if (roundtrippable(t)) checkroundtrip(t);
  }
  return 0;
}
