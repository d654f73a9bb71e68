// Plain-value views of relations shared by the tests and the fuzz targets:
// a table's rows as strings, a whole relation as one comparable value, and
// an independent reference for the text form of a relation.
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "table.h"

namespace relrules::test {

using rows = std::vector<std::vector<std::string>>;

// Literal forms for the fields of case tables: brace lists of values that
// the compiler lays out as constant data, where vectors of strings cost a
// constructor call and a cleanup for every value (a table of a few hundred
// values took seconds to compile). Only for fields of a table that is an
// array (`const tc cases[] = {...}`), whose elements keep their lists'
// values alive, and for values that outlive the table: literals, named
// strings, "a\0b"sv for bytes with zeros. tonames, torows and tokinds make
// plain vectors of them.
using namelist = std::initializer_list<std::string_view>;
using rowlist = std::initializer_list<namelist>;
using kindlist = std::initializer_list<int32_t>;

inline std::vector<std::string> tonames(namelist values) {
  return {values.begin(), values.end()};
}

inline rows torows(rowlist content) {
  rows out;
  out.reserve(content.size());
  for (namelist r : content) out.push_back(tonames(r));
  return out;
}

inline std::vector<int32_t> tokinds(kindlist kinds) {
  return {kinds.begin(), kinds.end()};
}

// The rows of `t`, in their current order, as plain strings.
inline rows rowsof(const table& t) {
  rows out;
  for (idx i = 0; i < t.rowcount(); ++i) {
    std::vector<std::string> r;
    for (value v : t.rowat(i)) r.emplace_back(v);
    out.push_back(std::move(r));
  }
  return out;
}

// `content` in byte order without repeats: a relation's rows as a set, for
// results whose row order and repeats are unspecified.
inline rows settled(rows content) {
  std::sort(content.begin(), content.end());
  content.erase(std::unique(content.begin(), content.end()), content.end());
  return content;
}

// The first row of t that is not greater in byte order than the row before
// it, or t's row count when there is none: a table whose rows are sorted
// without repeats gives its row count. Compares rows in place, so that it
// stays cheap on results of a million rows.
inline idx firstoutoforder(const table& t) {
  for (idx i = 1; i < t.rowcount(); ++i) {
    const auto before = t.rowat(i - 1), here = t.rowat(i);
    if (!std::lexicographical_compare(before.begin(), before.end(), here.begin(), here.end(),
                                      [](value a, value b) { return a < b; }))
      return i;
  }
  return t.rowcount();
}

// The names of t's header columns.
inline std::vector<std::string> namesof(const table& t) {
  std::vector<std::string> out;
  for (idx j = 0; j < t.width(); ++j) out.emplace_back(t.nameat(j));
  return out;
}

// The kinds t prints with: its columns', then those past its header.
inline std::vector<int32_t> kindsof(const table& t) {
  std::vector<int32_t> out;
  for (const column& c : t.header()) out.push_back(c.kind);
  out.insert(out.end(), t.extrakinds().begin(), t.extrakinds().end());
  return out;
}

// A table with the given name, header names, kinds (as a first row's, see
// table::setkinds) and rows (values copied in).
inline table maketable(std::string name, const std::vector<std::string>& columns,
                       const std::vector<int32_t>& kinds, const rows& content) {
  table t(std::move(name), columns, kinds);
  for (const auto& r : content) t.addrow(r);
  return t;
}

// A relation's whole content, for comparing results in one go.
struct relation {
  std::string name;
  std::vector<std::string> columns;
  std::vector<int32_t> sch;
  rows content;
  bool cutoff = false;  // read from a schema line cut off by the end of the file

  bool operator==(const relation&) const = default;
};

inline relation contentof(const table& t) {
  return {t.name(), namesof(t), kindsof(t), rowsof(t)};
}

inline void PrintTo(const relation& r, std::ostream* os) {
  auto quoted = [os](std::string_view s) { *os << '"' << s << '"'; };
  auto list = [&](const std::vector<std::string>& v) {
    *os << '{';
    for (size_t i = 0; i < v.size(); ++i) {
      if (i) *os << ", ";
      quoted(v[i]);
    }
    *os << '}';
  };
  *os << "{name ";
  quoted(r.name);
  *os << ", columns ";
  list(r.columns);
  *os << ", kinds {";
  for (size_t i = 0; i < r.sch.size(); ++i) *os << (i ? ", " : "") << r.sch[i];
  *os << "}, rows {";
  for (size_t i = 0; i < r.content.size(); ++i) {
    if (i) *os << ", ";
    list(r.content[i]);
  }
  *os << '}' << (r.cutoff ? ", cut off}" : "}");
}

// The text form of a relation, written independently of the program: rows
// sorted by bytes with repeats dropped, a value quoted where its position's
// kind is above 0.
inline std::string referencetext(const std::string& name, const std::vector<std::string>& columns,
                                 const std::vector<int32_t>& kinds, rows content) {
  std::sort(content.begin(), content.end(), [](const auto& a, const auto& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](const std::string& x, const std::string& y) {
                                          return std::string_view(x) < std::string_view(y);
                                        });
  });
  content.erase(std::unique(content.begin(), content.end()), content.end());
  std::string s = name + "(";
  for (size_t i = 0; i < columns.size(); ++i)
    s += columns[i] + (i + 1 < columns.size() ? "," : ")\n");
  for (const auto& r : content) {
    for (size_t j = 0; j < r.size(); ++j) {
      if (j) s += ',';
      const bool q = j < kinds.size() && kinds[j] > 0;
      if (q) s += '\'';
      s += r[j];
      if (q) s += '\'';
    }
    s += '\n';
  }
  return s + "\n";
}

}  // namespace relrules::test
