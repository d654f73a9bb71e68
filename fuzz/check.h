// Property checks for the fuzz targets: a failed check prints what was
// expected and the input (escaped) on standard error, then aborts, which
// libFuzzer and the replay driver both report as a finding.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace relrules::fuzz {

inline std::string escaped(std::string_view s) {
  std::string r;
  for (unsigned char c : s) {
    if (c == '\\') {
      r += "\\\\";
    } else if (c == '\n') {
      r += "\\n";
    } else if (c >= 32 && c < 127) {
      r += static_cast<char>(c);
    } else {
      char b[8];
      std::snprintf(b, sizeof b, "\\x%02x", c);
      r += b;
    }
  }
  return r;
}

// The input of the current run, shown when a check fails.
inline std::string_view& currentinput() {
  static std::string_view input;
  return input;
}

[[noreturn]] inline void fail(const char* what, const char* file, int line) {
  const std::string shown = escaped(currentinput().substr(0, 2000));
  std::fprintf(stderr, "%s:%d: property failed: %s\ninput: \"%s\"\n", file, line, what,
               shown.c_str());
  std::abort();
}

}  // namespace relrules::fuzz

#define REQUIRE(cond) \
  ((cond) ? static_cast<void>(0) : ::relrules::fuzz::fail(#cond, __FILE__, __LINE__))
