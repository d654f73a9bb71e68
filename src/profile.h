// --profile FILE: what a run did and what it cost, as JSON Lines written
// while it goes on. The first object describes the run, then one object per
// rule, written and flushed as soon as the rule ends (so that a run of
// 10,000 rules streams), and a last object with the totals. The fields are
// listed in the manual page (PROFILE FILE).
//
// Texts taken from the database file or the command line are written as in
// warnings (visible.h): control bytes, bytes that are not valid UTF-8 and the
// backslash as escapes, so that the file is always valid UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "run.h"
#include "writer.h"

namespace relrules {

// The version of the profile format, in every first object.
inline constexpr int kprofileformat = 1;

// What the first object says about the run.
struct profilerun {
  std::string database;        // the path as given
  uint64_t databasebytes = 0;  // its size (of a pipe: what was read)
  unsigned threads = 1;
  uint64_t memory = 0;  // the budget, in bytes
  std::string tmpdir;
};

class profilewriter : public runobserver {
 public:
  // Writes the first object to `out` at once.
  profilewriter(writer& out, const profilerun& run);
  bool wantsrows() const override { return true; }
  bool wantssteps() const override { return true; }
  void stepdone(const plan& p, const stepcounts& counts) override;
  void reading(uint64_t done, uint64_t total, uint64_t rows) override;
  void rulebegin(idx number, idx count, std::string_view text) override;
  void ruleevaluated(idx number) override;
  void ruleend(const ruleoutcome& outcome) override;
  void listing(idx done, idx total) override;
  void finished(idx relations) override;

 private:
  struct clocks {
    double wall = 0, cpu = 0;
    uint64_t written = 0, read = 0;
  };
  static clocks now();
  void putobject(const std::string& json);

  writer& out_;
  clocks start_, rule_, ruledone_, rulesstart_, listingstart_;
  bool inrules_ = false, inlisting_ = false;
  uint64_t rowsread_ = 0;
  idx rules_ = 0;
  // A step of the current rule, as its object will show it.
  struct donestep {
    stepcounts counts;
    std::string kind, what, reads;
    idx relation = 0;  // from 1; 0: none
    bool removed = false;
  };
  std::vector<donestep> steps_;
};

}  // namespace relrules
