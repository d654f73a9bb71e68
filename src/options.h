// The settings of a run that the command line gives, in one object that
// main fills and hands down: tests build the ones they need.
#pragma once

#include <cstdint>
#include <string>

namespace relrules {

struct options {
  unsigned threads = 1;                 // --threads: threads working at once
  uint64_t memory = uint64_t{1} << 62;  // --memory: the budget, in bytes
  std::string tmpdir = "/tmp";          // --tmpdir: where temporary files go
  uint64_t templimit = 0;               // --temp-limit: bytes of temporary files at
                                        // once; 0 when not given (a run fills in the
                                        // default, withtemplimit in budget.h), and
                                        // 0 left there means no cap
  // A relation read from the file that rules read has its bytes gathered
  // when sorted (see normalise) from this many bytes of values on: below,
  // they mostly stay in the caches, and the copy would cost more memory
  // than it saves time. No option sets it; tests lower it.
  uint64_t gatherfrom = uint64_t{32} << 20;
};

}  // namespace relrules
