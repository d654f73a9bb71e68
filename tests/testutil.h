// Small helpers shared by the tests: the one place that reaches the rows of
// a table, and a runner for the built binary.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "relations.h"
#include "table.h"

namespace relrules::test {

// The shape of the natural join of `l` and `r` (joincolumns of their
// columns), as a rule's plan gives it to join(); its `result` holds the
// result's columns, which the plan keeps in its step.
joinshape shapeof(const table& l, const table& r);

// The text form that print writes (normalises `t`), with `settings`.
std::string printed(table& t, const options& settings = options{});

// Result of running the relrules binary.
struct runresult {
  int status = -1;
  std::string out;  // standard output
  std::string err;  // standard error
};

// Runs the built binary with `args`; standard input is /dev/null. When
// `stdoutpath` is given, standard output goes there (and `out` stays empty).
// When `addresslimit` is non-zero, the binary runs with its address space
// limited to that many bytes (RLIMIT_AS, set in the child before exec).
// When `filesizelimit` is non-zero, no file it writes may grow past that many
// bytes (RLIMIT_FSIZE; SIGXFSZ is left at its default, which kills a binary
// that does not ignore it).
runresult runbinary(const std::vector<std::string>& args, const std::string& stdoutpath = "",
                    long addresslimit = 0, long filesizelimit = 0);

// Runs the built binary with `args` and descriptor `closedfd` (0, 1 or 2)
// closed, the others as runbinary sets them.
runresult runclosed(const std::vector<std::string>& args, int closedfd);

// Result of a shell command.
struct shellrun {
  int status = -1;
  std::string out;  // standard output
  std::string err;  // standard error
};

// Runs `command` with /bin/sh, standard input from /dev/null.
shellrun shell(const std::string& command);

// Single-quoted for the shell.
std::string shellquoted(const std::string& s);

// Whether `name` is a command on the PATH.
bool haveprogram(const std::string& name);

// True under CI (CI=true): a missing tool (an SQL engine, groff, Chromium)
// is then a failure, not a skip.
bool inci();

std::string readall(const std::string& path);
void writeall(const std::string& path, const std::string& bytes);

// A POSIX extended regular expression (the C library's regcomp and
// regexec, whose matches are leftmost-longest), for checks of printed text:
// <regex> took seconds of compile time in every file that used it. Throws
// std::invalid_argument for a pattern that does not compile.
class pattern {
 public:
  explicit pattern(const std::string& ere);
  ~pattern();
  pattern(const pattern&) = delete;
  pattern& operator=(const pattern&) = delete;
  // Whether the whole of `text` matches.
  bool matches(const std::string& text) const;
  // The first match in `text`: the whole match, then each group's text
  // (empty for a group that took no part); nothing when there is none.
  std::optional<std::vector<std::string>> search(const std::string& text) const;
  // The text of group `group` (0: the whole match) of every match in
  // `text`, left to right, each search going on where the last match ended.
  std::vector<std::string> every(const std::string& text, size_t group) const;

 private:
  struct compiled;
  std::unique_ptr<compiled> re_;
};

// A fresh directory under the system's temporary directory, removed on
// destruction.
class tempdir {
 public:
  tempdir();
  ~tempdir();
  tempdir(const tempdir&) = delete;
  tempdir& operator=(const tempdir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace relrules::test
