// How a failure that stops the program reaches main: thrown where it is
// found, carrying the lines to write on standard error and the exit status,
// and caught once in main. Every mode (the run, --check, --sql) and every
// unit below them fails this way.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "messages.h"

namespace relrules {

class failure : public std::runtime_error {
 public:
  // `line` is one message of messages.h, without its line end.
  explicit failure(const std::string& line, exitcode status = exitfailure)
      : std::runtime_error(line), lines_{line}, status_(status) {}
  // Adds a line to write after those already held: a second failure met
  // while handling the first.
  void add(std::string line) { lines_.push_back(std::move(line)); }
  const std::vector<std::string>& lines() const { return lines_; }
  exitcode status() const { return status_; }

 private:
  std::vector<std::string> lines_;
  exitcode status_;
};

}  // namespace relrules
