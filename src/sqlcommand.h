// relrules --sql=DIALECT DATABASE, once the database file is read: the
// script on `out` and nothing else, or one refusal line on `errors` and
// nothing on `out`.
#pragma once

#include <memory>
#include <string>

#include "messages.h"
#include "sqldialect.h"
#include "writer.h"

namespace relrules {

// Translates `database` (the complete bytes of the database file) for
// `dialect`. Returns exitok when the script was written, exitfailure when
// the database was refused (see sqlscript.h).
exitcode sqlcommand(const sqldialect& dialect, std::shared_ptr<const std::string> database,
                    writer& out, writer& errors);

}  // namespace relrules
