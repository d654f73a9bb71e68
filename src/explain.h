// relrules --explain DATABASE: every rule's plan as text, from the relations'
// columns alone; no row is kept or evaluated.
#pragma once

#include <memory>
#include <string>

#include "writer.h"

namespace relrules {

// Writes the plan text of every rule of `database` (the whole file) on
// `out`, rule by rule, each as dumpplan() shows it; a rule the run skips gets
// its line and the run's warning. Each rule's result is added to the
// relations that later rules read, as the run adds it.
void explaindatabase(std::shared_ptr<const std::string> database, writer& out);

}  // namespace relrules
