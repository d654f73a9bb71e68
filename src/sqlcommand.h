// relrules --sql=DIALECT DATABASE, once the database file is read: the
// script on `out` and nothing else, or a refusal and nothing on `out`.
#pragma once

#include <memory>
#include <string>

#include "messages.h"
#include "sqldialect.h"
#include "writer.h"

namespace relrules {

// Translates `database` (the complete bytes of the database file) for
// `dialect` and writes the script. Throws failure (status 1) with the
// refusal's line when the database is refused (see sqlscript.h).
void sqlcommand(const sqldialect& dialect, std::shared_ptr<const std::string> database,
                writer& out);

}  // namespace relrules
