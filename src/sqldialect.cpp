#include "sqldialect.h"

namespace relrules {
namespace {

constexpr sqldialect dialects[] = {
    // The command-line shell reads the script; BINARY is memcmp order.
    {"sqlite", "", "TEXT", " COLLATE BINARY", false},
    // psql reads the script: literals are sent as UTF-8, backslashes in them
    // are plain characters, and notices stay off standard output.
    {"postgres",
     "SET client_encoding = 'UTF8';\n"
     "SET standard_conforming_strings = on;\n"
     "SET client_min_messages = warning;\n",
     "TEXT COLLATE \"C\"", " COLLATE \"C\"", true},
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
