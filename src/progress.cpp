/*
 * Keeps the latest state of a run and draws it as a status line. The run's callbacks store their
 * numbers under mutex_ and draw at some phase changes, while the thread from start() wakes every
 * kredraw seconds and draws when a line is due. The public calls that touch this state take the
 * mutex themselves; enter(), ticklocked(), linelocked() and draw() expect it held, as it cannot be
 * locked twice by one thread.
 */
#include "progress.h"

#include <cstdio>

#include "tempfile.h"

namespace relrules {

std::string shortsize(uint64_t n) {
  if (n < 1024) return std::to_string(n) + " B";
  static constexpr char units[] = "KMGTPE";
  double v = static_cast<double>(n) / 1024;
  idx u = 0;
  // The second test keeps u within the six units. 1536 bytes skip the loop as 1.5K; 3 MiB start as
  // 3072 and pass once, giving 3.0M.
  while (v >= 1024 && u + 1 < sizeof units - 1) {
    v /= 1024;
    ++u;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f%c", v, units[u]);
  return text;
}

progress::progress(writer& out, bool terminal, std::function<double()> clock)
    : out_(out), terminal_(terminal), clock_(std::move(clock)) {
  if (!clock_) {
    const auto origin = std::chrono::steady_clock::now();
    clock_ = [origin] {
      return std::chrono::duration<double>(std::chrono::steady_clock::now() - origin).count();
    };
  }
}

progress::~progress() {
  stop();
}

void progress::start() {
  thread_ = std::thread([this] { loop(); });
}

void progress::stop() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  // The mutex must be free here, since the thread needs it to leave its wait. A second stop(), or
  // one without start(), finds nothing to join.
  if (thread_.joinable()) thread_.join();
  const std::lock_guard lock(mutex_);
  if (drawn_) {  // a run cut short leaves its last line, ended
    out_.put('\n');
    out_.flush();
    drawn_ = false;
  }
}

void progress::loop() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    // The wait lets go of the mutex while it sleeps. Waking early does no harm, because
    // ticklocked() checks the time again.
    wake_.wait_for(lock, std::chrono::duration<double>(kredraw));
    if (!stopping_) ticklocked();
  }
}

double progress::now() const {
  return clock_();
}

void progress::tick() {
  const std::lock_guard lock(mutex_);
  ticklocked();
}

void progress::ticklocked() {
  if (phase_ == phase::start || phase_ == phase::done) return;
  const double t = now();
  if (t - lastdraw_ >= (terminal_ ? kredraw : kplain)) draw(t);
}

void progress::enter(phase p) {
  if (phase_ == p) return;
  phase_ = p;
  // A plain output marks each phase with a line; a terminal shows the new
  // phase at the next redraw, unless the last one is long past.
  const double t = now();
  if (!terminal_ || t - lastdraw_ >= kredraw) draw(t);
}

void progress::reading(uint64_t done, uint64_t total, uint64_t rows) {
  const std::lock_guard lock(mutex_);
  done_ = done;
  total_ = total;
  rows_ = rows;
  enter(phase::reading);
}

void progress::rulebegin(idx number, idx count, std::string_view /*text*/) {
  const std::lock_guard lock(mutex_);
  // Stored before enter(), which may draw the line at once.
  at_ = number;
  of_ = count;
  enter(phase::rules);
}

void progress::listing(idx done, idx total) {
  const std::lock_guard lock(mutex_);
  at_ = done;
  of_ = total;
  enter(phase::listing);
}

void progress::finished(idx relations) {
  const std::lock_guard lock(mutex_);
  at_ = of_ = relations;
  // Set directly, not through enter(), so that the last line is drawn however recent the previous
  // one is.
  phase_ = phase::done;
  draw(now());
  if (terminal_) {  // the last line stays, ended
    out_.put('\n');
    out_.flush();
    drawn_ = false;
  }
}

// Taken until stepback(), so that the line is not redrawn in between.
void progress::stepaside() {
  // The thread that calls this must also call stepback(), and must not call a locking method such
  // as line() in between, or it would deadlock. drawn_ stays set, which tells stepback() to
  // redraw.
  mutex_.lock();
  if (!drawn_) return;
  out_.put("\r\x1b[K");
  out_.flush();
}

void progress::stepback() {
  if (drawn_) draw(now());
  mutex_.unlock();
}

std::string progress::line() const {
  const std::lock_guard lock(mutex_);
  return linelocked();
}

std::string progress::linelocked() const {
  std::string s;
  switch (phase_) {
    case phase::start:
      s = "starting";
      break;
    case phase::reading:
      s = "reading: " + shortsize(done_) + " of " + shortsize(total_);
      // An unknown total of 0 would divide by zero. The division rounds down: 999 of 1000 bytes
      // show as 99%.
      if (total_ > 0) s += " (" + std::to_string(done_ * 100 / total_) + "%)";
      s += ", " + std::to_string(rows_) + " rows";
      break;
    case phase::rules:
      s = "rule " + std::to_string(at_) + " of " + std::to_string(of_);
      break;
    case phase::listing:
      s = "final listing: relation " + std::to_string(at_) + " of " + std::to_string(of_);
      break;
    case phase::done:
      s = "done: " + std::to_string(of_) + " relations listed";
      break;
  }
  s += "; temporary files: " + shortsize(tempbytesheld()) + " (" + shortsize(tempbyteswritten()) +
       " written)";
  return s;
}

void progress::draw(double now) {
  lastdraw_ = now;
  if (terminal_) {
    out_.put("\r\x1b[K");
    drawn_ = true;
  }
  out_.put("relrules: ");
  out_.put(linelocked());
  if (!terminal_) out_.put('\n');
  out_.flush();
}

}  // namespace relrules
