#include "messages.h"

#include "version.h"

namespace relrules {
namespace {

std::string quoted(std::string_view s) {
  std::string r = "'";
  r += s;
  r += "'";
  return r;
}

std::string error(std::string_view text) {
  std::string r = "relrules: ";
  r += text;
  return r;
}

std::string warning(std::string_view text) {
  std::string r = "relrules: warning: ";
  r += text;
  return r;
}

std::string rule(long n) {
  return "rule " + std::to_string(n) + ": ";
}

}  // namespace

std::string helptext() {
  std::string t(usageline);
  t += "\n"
       "\n"
       "Reads DATABASE, writes each relation to OUTPUT as it is read, evaluates\n"
       "the rules once each in file order, echoes each rule and its diagnostic\n"
       "lines on standard output, then writes every relation to OUTPUT again.\n"
       "\n"
       "DATABASE holds rule lines, one per line, ended by an empty line, then\n"
       "relations: a line name(col,col,...), its rows of values separated by\n"
       "',' or \"'\" (a value ended by \"'\" in the first row marks a quoted\n"
       "column), and an empty line. Example:\n"
       "\n"
       "  g(X,Y):-r(X,Y),X>1\n"
       "\n"
       "  r(X,Y)\n"
       "  3,'a'\n"
       "  1,'a'\n"
       "\n"
       "Options: --help, -h  this text;  --version  the version.\n";
  return t;
}

std::string versiontext() {
  return std::string("relrules ") + RELRULES_VERSION;
}

std::string errreaddb(std::string_view path, std::string_view reason) {
  return error("cannot read database file " + quoted(path) + ": " + std::string(reason));
}
std::string erropenout(std::string_view path, std::string_view reason) {
  return error("cannot open output file " + quoted(path) + ": " + std::string(reason));
}
std::string errwriteout(std::string_view path, std::string_view reason) {
  return error("cannot write output file " + quoted(path) + ": " + std::string(reason));
}
std::string errwriteconsole(std::string_view reason) {
  return error("cannot write standard output: " + std::string(reason));
}
std::string errsamefile(std::string_view dbpath, std::string_view outpath) {
  return error("output file " + quoted(outpath) + " is the database file " + quoted(dbpath) +
               "; refusing to overwrite it");
}
std::string erroutofmemory() {
  return error("out of memory");
}
std::string errinternal(std::string_view what) {
  return error(what);
}

std::string errsqldialect(std::string_view dialect, std::string_view known) {
  return error("unknown SQL dialect " + quoted(dialect) + " (known: " + std::string(known) + ")");
}
std::string errsqlwidth(std::string_view relation, size_t row, size_t values, size_t columns) {
  return error("cannot translate relation " + quoted(relation) + ": row " + std::to_string(row) +
               " holds " + std::to_string(values) + " values but the relation has " +
               std::to_string(columns) + " columns");
}
std::string errsqlnul(std::string_view relation) {
  return error("cannot translate relation " + quoted(relation) +
               ": a name or value holds a NUL byte");
}
std::string errsqlutf8(std::string_view relation, std::string_view dialect) {
  return error("cannot translate relation " + quoted(relation) + " for " + std::string(dialect) +
               ": a name or value is not valid UTF-8");
}

std::string warncutschema(std::string_view relation) {
  return warning("relation " + quoted(relation) +
                 ": the file ends inside its schema line; kept what was read");
}
std::string warnbadhead(long rulenumber) {
  return warning(rule(rulenumber) + "no head of the form name(...); rule skipped");
}
std::string warnnorelation(long rulenumber, std::string_view relation) {
  return warning(rule(rulenumber) + "no relation named " + quoted(relation) +
                 "; it contributes no rows");
}
std::string warnmergewidth(long rulenumber, std::string_view relation, size_t heldcolumns,
                           size_t derivedcolumns) {
  return warning(rule(rulenumber) + "derived " + std::to_string(derivedcolumns) + " columns but " +
                 quoted(relation) + " has " + std::to_string(heldcolumns) +
                 "; its rows are not added");
}

namespace {

// `text` with the decimal form of `n` replaced by "{word}".
std::string numbered(std::string text, long n, std::string_view word) {
  const std::string digits = std::to_string(n);
  std::string placeholder(1, '{');
  placeholder += word;
  placeholder += '}';
  const size_t at = text.find(digits);
  if (at != std::string::npos) text.replace(at, digits.size(), placeholder);
  return text;
}

}  // namespace

std::vector<messagetemplate> messagetemplates() {
  // Numbers that occur nowhere else in the texts stand for numeric parts.
  const long rule = 7001, held = 7002, derived = 7003, row = 7004, values = 7005, columns = 7006;
  return {
      {"usageline", std::string(usageline)},
      {"sqlusageline", std::string(sqlusageline)},
      {"errsqldialect", errsqldialect("{DIALECT}", "{KNOWN}")},
      {"errsqlwidth",
       numbered(
           numbered(numbered(errsqlwidth("{NAME}", row, values, columns), row, "N"), values, "V"),
           columns, "C")},
      {"errsqlnul", errsqlnul("{NAME}")},
      {"errsqlutf8", errsqlutf8("{NAME}", "{DIALECT}")},
      {"errreaddb", errreaddb("{PATH}", "{REASON}")},
      {"erropenout", erropenout("{PATH}", "{REASON}")},
      {"errwriteout", errwriteout("{PATH}", "{REASON}")},
      {"errwriteconsole", errwriteconsole("{REASON}")},
      {"errsamefile", errsamefile("{PATH}", "{PATH}")},
      {"erroutofmemory", erroutofmemory()},
      {"errinternal", errinternal("{TEXT}")},
      {"warncutschema", warncutschema("{NAME}")},
      {"warnbadhead", numbered(warnbadhead(rule), rule, "N")},
      {"warnnorelation", numbered(warnnorelation(rule, "{NAME}"), rule, "N")},
      {"warnmergewidth",
       numbered(
           numbered(numbered(warnmergewidth(rule, "{NAME}", held, derived), rule, "N"), held, "H"),
           derived, "C")},
  };
}

}  // namespace relrules
