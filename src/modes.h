// The program's modes: what the command line asks for, done over the
// standard descriptors and the files it names. Every failure, a writer's
// included, is thrown as `failure` (failure.h), with the lines to write on
// standard error and the exit status; nothing is written there otherwise.
#pragma once

#include <string>
#include <vector>

namespace relrules {

// Runs the mode that `args` (the command line without the program name) ask
// for, with descriptors 0, 1 and 2 open; the exit status of a mode that
// ends without a failure.
int runmode(const std::vector<std::string>& args);

}  // namespace relrules
