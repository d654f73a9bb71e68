/*
 * Turns the callbacks of a run into JSON objects, one a line. The wall, CPU and temporary byte
 * figures of rules and totals are differences between two snapshots of running counters, taken by
 * now(). For each rule the calls must come as rulebegin(), stepdone() for its steps,
 * ruleevaluated(), then ruleend(), which writes what the others left in the members. finished()
 * splits the whole run at the first rule and the first listing call.
 */
#include "profile.h"

#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <ctime>
#include <nlohmann/json.hpp>

#include "plan.h"
#include "tempfile.h"
#include "version.h"
#include "visible.h"

namespace relrules {
namespace {

using json = nlohmann::ordered_json;

double cpuseconds() {
  // This clock adds up the CPU time of all threads, so a rule run on several can show more CPU
  // than wall seconds.
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The largest resident set of the process so far, in bytes.
uint64_t peakresident() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  // Linux gives ru_maxrss in units of 1024 bytes.
  return static_cast<uint64_t>(u.ru_maxrss) * 1024;
}

// Seconds rounded to microseconds, so that the file stays short.
double rounded(double seconds) {
  // 0.12345678 becomes 123456.78, is rounded to 123457 and comes back as 0.123457.
  return static_cast<double>(std::llround(seconds * 1e6)) / 1e6;
}

}  // namespace

profilewriter::profilewriter(writer& out, const profilerun& run) : out_(out), start_(now()) {
  json first;
  first["type"] = "run";
  first["format"] = kprofileformat;
  first["program"] = std::string("relrules ") + RELRULES_VERSION;
  first["database"] = visiblebytes(run.database);
  first["database_bytes"] = run.databasebytes;
  first["threads"] = run.threads;
  first["memory_budget"] = run.memory;
  first["tmpdir"] = visiblebytes(run.tmpdir);
  // An indent of -1 keeps the object on one line, as JSON Lines needs; the replace handler
  // substitutes invalid UTF-8 where the default would throw.
  putobject(first.dump(-1, ' ', false, json::error_handler_t::replace));
}

profilewriter::clocks profilewriter::now() {
  const auto since = std::chrono::steady_clock::now().time_since_epoch();
  return clocks{std::chrono::duration<double>(since).count(), cpuseconds(), tempbyteswritten(),
                tempbytesread()};
}

void profilewriter::putobject(const std::string& json) {
  out_.put(json);
  out_.put('\n');
  out_.flush();
}

void profilewriter::reading(uint64_t /*done*/, uint64_t /*total*/, uint64_t rows) {
  rowsread_ = rows;
}

void profilewriter::rulebegin(idx /*number*/, idx /*count*/, std::string_view /*text*/) {
  // Set by the first rule only, so time spent between rules counts in rules_seconds but in no
  // rule's wall_seconds.
  if (!inrules_) rulesstart_ = now();
  inrules_ = true;
  rule_ = now();
  steps_.clear();
}

void profilewriter::stepdone(const plan& p, const stepcounts& c) {
  const step& s = p.steps[c.step];
  const idx relation = s.kind == stepkind::merge ? s.target : s.relation;
  // The step becomes text here, so that ruleend() needs no plan. Relation 0 is stored as 1, which
  // leaves 0 free for none.
  steps_.push_back({c, std::string(stepname(s)), describestep(p, c.step), s.reads,
                    relation == norelation ? 0 : relation + 1, !s.removed.empty()});
}

void profilewriter::ruleevaluated(idx /*number*/) {
  ruledone_ = now();
}

// The rule's clocks stop before its rows are counted: counting is the
// profile's own cost.
void profilewriter::ruleend(const ruleoutcome& o) {
  // This is the current rule's reading only if ruleevaluated() ran since rulebegin(); with an
  // older one the unsigned byte differences could wrap.
  const clocks& end = ruledone_;
  ++rules_;
  json r;
  r["type"] = "rule";
  r["rule"] = o.number;
  r["line"] = o.number;
  r["text"] = visiblebytes(o.text);
  r["parsed"] = o.parsed;
  r["wall_seconds"] = rounded(end.wall - rule_.wall);
  r["cpu_seconds"] = rounded(end.cpu - rule_.cpu);
  r["temp_bytes_written"] = end.written - rule_.written;
  r["temp_bytes_read"] = end.read - rule_.read;
  if (o.parsed) {
    r["head"] = visiblebytes(o.head);
    r["relation"] = o.relation;
    r["added"] = o.added;
    r["rows_before"] = o.rowsbefore;
    r["rows"] = o.rows;
  }
  json steps = json::array();
  for (const donestep& d : steps_) {
    json j;
    j["step"] = d.counts.step + 1;
    j["kind"] = d.kind;
    j["what"] = d.what;
    j["reads"] = d.reads;
    if (d.relation != 0) j["relation"] = d.relation;
    j["removed"] = d.removed;
    j["rows_in"] = d.counts.rowsin;
    j["rows_out"] = d.counts.rowsout;
    j["seconds"] = rounded(d.counts.seconds);
    j["peak_rows"] = d.counts.peakrows;
    j["temp_bytes_written"] = d.counts.tempwritten;
    j["temp_bytes_read"] = d.counts.tempread;
    steps.push_back(std::move(j));
  }
  r["steps"] = std::move(steps);
  steps_.clear();
  putobject(r.dump(-1, ' ', false, json::error_handler_t::replace));
}

void profilewriter::listing(idx /*done*/, idx /*total*/) {
  if (!inlisting_) listingstart_ = now();
  inlisting_ = true;
}

void profilewriter::finished(idx relations) {
  const clocks end = now();
  // A phase that never began takes the start of the next, so it lasts 0 seconds and the three
  // still add up to the wall time. Start 10, first rule 12, listing 15 and end 16 give 2, 3 and 1;
  // without rules, 5, 0 and 1.
  const clocks rules = inrules_ ? rulesstart_ : (inlisting_ ? listingstart_ : end);
  const clocks listing = inlisting_ ? listingstart_ : end;
  json t;
  t["type"] = "totals";
  t["rules"] = rules_;
  t["relations"] = relations;
  t["rows_read"] = rowsread_;
  t["wall_seconds"] = rounded(end.wall - start_.wall);
  t["cpu_seconds"] = rounded(end.cpu - start_.cpu);
  t["reading_seconds"] = rounded(rules.wall - start_.wall);
  t["rules_seconds"] = rounded(listing.wall - rules.wall);
  t["listing_seconds"] = rounded(end.wall - listing.wall);
  t["temp_bytes_written"] = end.written - start_.written;
  t["temp_bytes_read"] = end.read - start_.read;
  t["peak_resident_bytes"] = peakresident();
  putobject(t.dump(-1, ' ', false, json::error_handler_t::replace));
}

}  // namespace relrules
