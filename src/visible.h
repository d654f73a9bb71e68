// Bytes as a person can read them on a terminal, for names and texts that
// messages quote from the database file.
#pragma once

#include <string>
#include <string_view>

namespace relrules {

// `bytes` with every control byte, every byte that is not part of valid
// UTF-8, and the backslash written as an escape: \r, \n, \t, \\ or \xHH
// (two lower-case hex digits). Valid UTF-8 other than control characters is
// kept as it is. Distinct inputs give distinct outputs.
std::string visiblebytes(std::string_view bytes);

// visiblebytes(bytes) appended to `out`, with no string of its own.
void appendvisible(std::string& out, std::string_view bytes);

// `bytes` with control bytes alone written as visiblebytes writes them, and
// every other byte kept: for paths and arguments quoted in errors, so that
// one message stays one line and sends nothing to the terminal.
std::string controlsescaped(std::string_view bytes);

}  // namespace relrules
