#include "sqldialect.h"

namespace relrules {
namespace {

constexpr sqldialect dialects[] = {
    // The command-line shell reads the script; BINARY is memcmp order. Its
    // limits: 2000 columns, 64 tables in a join, 500 terms in a compound
    // SELECT.
    {"sqlite", "", "TEXT", " COLLATE BINARY", false, 2000, 32, 200},
    // psql reads the script: literals are sent as UTF-8, backslashes in them
    // are plain characters, and notices stay off standard output.
    {"postgres",
     "SET client_encoding = 'UTF8';\n"
     "SET standard_conforming_strings = on;\n"
     "SET client_min_messages = warning;\n",
     "TEXT COLLATE \"C\"", " COLLATE \"C\"", true,
     // 1600 columns in a table; no join or compound limit, but planning a
     // join of eight subqueries took 120 ms a step, and four keeps a rule
     // of 5,000 atoms to seconds.
     1600, 4, 200},
};

}  // namespace

const sqldialect* finddialect(std::string_view name) {
  for (const sqldialect& d : dialects)
    if (d.name == name) return &d;
  return nullptr;
}

std::string dialectnames() {
  std::string names;
  for (const sqldialect& d : dialects) {
    if (!names.empty()) names += ", ";
    names += d.name;
  }
  return names;
}

}  // namespace relrules
