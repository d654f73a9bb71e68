#include "sqlcommand.h"

#include "failure.h"
#include "run.h"
#include "sqlscript.h"

namespace relrules {
namespace {

std::string refusalmessage(const sqlrefusal& r, const sqldialect& d) {
  switch (r.reason) {
    case sqlrefusal::why::width:
      return errsqlwidth(r.relation, r.row, r.values, r.columns);
    case sqlrefusal::why::nulbyte:
      return errsqlnul(r.relation);
    case sqlrefusal::why::notutf8:
      return errsqlutf8(r.relation, d.name);
    case sqlrefusal::why::columns:
      return errsqlcolumns(r.relation, d.name, r.columns, d.maxcolumns);
  }
  return errinternal("unknown refusal");
}

}  // namespace

void sqlcommand(const sqldialect& dialect, std::shared_ptr<const std::string> database,
                writer& out) {
  // A script is written from the relations as read: one thread, and no
  // budget (the whole file is in memory already).
  const sqltranslation t = translatesql(readtables(std::move(database), options{}), dialect);
  if (t.refused) throw failure(refusalmessage(*t.refused, dialect));
  out.put(t.script);
  out.flush();
}

}  // namespace relrules
