// --progress: how far a run has got, on standard error. On a terminal one
// status line is redrawn in place, at most ten times a second; otherwise a
// plain line is written when a phase starts and every few seconds within it.
//
// The line names the phase (reading, rule N of M, final listing), what is
// done of it against the total where that is known, and the bytes in
// temporary files. A thread of its own redraws it, so that it moves during
// a long rule too; the run's threads only update what it shows.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "run.h"
#include "writer.h"

namespace relrules {

// `n` bytes as a short size: "512 B", "1.5K", "12.0M", "3.2G" (powers of 1024).
std::string shortsize(uint64_t n);

class progress : public runobserver, public sharedline {
 public:
  // Shortest time between two redraws on a terminal, and between two plain
  // lines within a phase, in seconds.
  static constexpr double kredraw = 0.1;
  static constexpr double kplain = 5.0;

  // Writes to `out`; redraws in place when `terminal`. `clock` gives the
  // time in seconds (default: a steady clock).
  progress(writer& out, bool terminal, std::function<double()> clock = {});
  ~progress() override;
  progress(const progress&) = delete;
  progress& operator=(const progress&) = delete;

  // Starts and stops the thread that redraws the line as time passes.
  void start();
  void stop();

  void reading(uint64_t done, uint64_t total, uint64_t rows) override;
  void rulebegin(idx number, idx count, std::string_view text) override;
  void listing(idx done, idx total) override;
  void finished(idx relations) override;

  void stepaside() override;
  void stepback() override;

  // The status line as it stands, without "relrules: " or a line end.
  std::string line() const;
  // What the redrawing thread does each time it wakes: draws the line if it
  // is due.
  void tick();

 private:
  enum class phase { start, reading, rules, listing, done };
  std::string linelocked() const;
  // Moves to phase `p`; a plain output gets a line at once.
  void enter(phase p);
  void ticklocked();
  void draw(double now);
  double now() const;
  void loop();

  writer& out_;
  const bool terminal_;
  std::function<double()> clock_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::thread thread_;
  bool stopping_ = false;
  phase phase_ = phase::start;
  uint64_t done_ = 0, total_ = 0, rows_ = 0;  // reading: bytes, rows
  idx at_ = 0, of_ = 0;                       // rule or relation `at_` of `of_`
  double lastdraw_ = -1e9;
  bool drawn_ = false;  // a line stands on the terminal without its line end
};

}  // namespace relrules
