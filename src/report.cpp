/*
 * Turns the text of a profile into one HTML page, or into a refusal that names the first bad line.
 * reportpage parses the profile line by line into a JSON array, checking on the way just what the
 * page's script can't do without. It then joins pagehead, the array made harmless to HTML by
 * scriptsafe, and pagetail. pagehead ends inside an open script element of type application/json
 * and pagetail begins by closing it, so the array must stand directly between the two. The drawing
 * is done in the browser by the script in pagetail, which reads the array back from that element.
 */
#include "report.h"

#include <nlohmann/json.hpp>

namespace relrules {
namespace {

using json = nlohmann::ordered_json;

// The page before and after the profile's objects. The content security
// policy forbids every fetch: the page works from this file alone.
constexpr std::string_view pagehead = R"html(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta http-equiv="Content-Security-Policy"
      content="default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>relrules profile</title>
<style>
body { font: 14px/1.4 system-ui, sans-serif; margin: 0; color: #222; background: #fafafa; }
header { padding: 10px 16px; background: #243447; color: #fff; }
header h1 { font-size: 18px; margin: 0 0 4px; }
header p { margin: 0; color: #cfd8e3; }
nav { padding: 8px 16px; border-bottom: 1px solid #ddd; display: flex; gap: 8px; align-items: center; }
nav button { padding: 4px 10px; border: 1px solid #999; background: #fff; cursor: pointer; }
nav button.on { background: #243447; color: #fff; }
nav input { margin-left: auto; width: 260px; padding: 4px; }
main { display: grid; grid-template-columns: minmax(320px, 1fr) minmax(360px, 1fr); gap: 16px; padding: 12px 16px; }
#bars { overflow-y: auto; max-height: calc(100vh - 130px); }
.bar { display: grid; grid-template-columns: 90px 1fr 90px; gap: 6px; align-items: center;
       padding: 1px 4px; cursor: pointer; }
.bar:hover { background: #eef3f8; }
.bar.picked { background: #dbe7f3; }
.bar .track { background: #e6e6e6; height: 12px; }
.bar .fill { background: #3b7dd8; height: 12px; min-width: 1px; }
.bar .time { text-align: right; font-variant-numeric: tabular-nums; }
#more { margin: 8px 4px; }
#detail h2 { font-size: 16px; margin: 0 0 6px; }
#detail pre { background: #fff; border: 1px solid #ddd; padding: 6px; white-space: pre-wrap;
              word-break: break-all; }
#detail dl { display: grid; grid-template-columns: max-content 1fr; gap: 2px 12px; margin: 6px 0; }
#detail dt { color: #555; }
#detail dd { margin: 0; font-variant-numeric: tabular-nums; }
table { border-collapse: collapse; width: 100%; background: #fff; }
th, td { border: 1px solid #ddd; padding: 3px 6px; text-align: left; }
td.n { text-align: right; font-variant-numeric: tabular-nums; }
tr.none td { background: #fde2e2; }
tr.exploded td { background: #fff1c9; }
.note { color: #666; font-size: 12px; }
</style>
</head>
<body>
<header><h1>relrules profile</h1><p id="summary"></p></header>
<nav>
<button id="byslowest" class="on">Slowest first</button>
<button id="byfile">File order</button>
<input id="find" type="search" placeholder="rule number or text">
</nav>
<main>
<section id="bars">
<div id="slowest" class="view"></div>
<div id="fileorder" class="view" hidden></div>
<button id="more" hidden></button>
</section>
<section id="detail">
<h2 id="picked">No rule</h2>
<pre id="ruletext"></pre>
<dl id="facts"></dl>
<table id="steps"><thead></thead><tbody></tbody></table>
<p id="stepsnote" class="note"></p>
</section>
</main>
<script type="application/json" id="profile">)html";

// The script builds two lists of the same rules, by time and in file order, and draws each 1000
// bars at a time; `shown` counts a list's drawn bars, and a search replaces the list and redraws
// it. Bar widths are shares of the longest time, which is at least 1e-9 so that a profile of zero
// times divides by no zero. Profile text enters the page through textContent or title, never as
// markup. mark() needs both over 1000 rows out and over ten times the rows in: 100 in and 1001 out
// is marked, 200 in and 1001 out is not.
constexpr std::string_view pagetail = R"html(</script>
<script>
"use strict";
const objects = JSON.parse(document.getElementById("profile").textContent);
const run = objects.find(o => o.type === "run") || {};
const totals = objects.find(o => o.type === "totals");
const rules = objects.filter(o => o.type === "rule");
const slowest = rules.slice().sort((a, b) => b.wall_seconds - a.wall_seconds || a.rule - b.rule);
const longest = Math.max(slowest.length ? slowest[0].wall_seconds : 0, 1e-9);
const chunk = 1000;
const $ = id => document.getElementById(id);

function seconds(s) {
  if (s === undefined) return "";
  if (s >= 1) return s.toFixed(2) + " s";
  if (s >= 1e-3) return (s * 1e3).toFixed(2) + " ms";
  return (s * 1e6).toFixed(0) + " \u00b5s";
}
function bytes(n) {
  if (n === undefined) return "";
  const units = ["B", "K", "M", "G", "T"];
  let u = 0;
  while (n >= 1024 && u + 1 < units.length) { n /= 1024; ++u; }
  return u ? n.toFixed(1) + units[u] : n + " B";
}
function count(n) { return n === undefined ? "" : n.toLocaleString("en"); }

function summary() {
  let s = (run.database || "?") + ", " + bytes(run.database_bytes) + ", " + run.threads +
          " threads, budget " + bytes(run.memory_budget) + "; " + rules.length + " rules";
  if (totals) {
    s += "; " + seconds(totals.wall_seconds) + " wall, " + seconds(totals.cpu_seconds) + " CPU; " +
         "temporary files " + bytes(totals.temp_bytes_written) + " written; peak memory " +
         bytes(totals.peak_resident_bytes);
  } else {
    s += "; the profile ends before its totals (the run did not finish)";
  }
  $("summary").textContent = s;
}

function bar(r) {
  const d = document.createElement("div");
  d.className = "bar";
  d.dataset.rule = r.rule;
  d.title = r.text;
  const label = document.createElement("span");
  label.textContent = "rule " + r.rule;
  const track = document.createElement("span");
  track.className = "track";
  const fill = document.createElement("span");
  fill.className = "fill";
  fill.style.display = "block";
  fill.style.width = (100 * r.wall_seconds / longest).toFixed(2) + "%";
  track.appendChild(fill);
  const time = document.createElement("span");
  time.className = "time";
  time.textContent = seconds(r.wall_seconds);
  d.append(label, track, time);
  d.addEventListener("click", () => pick(r));
  return d;
}

const views = {
  slowest: { element: $("slowest"), all: slowest, list: slowest, shown: 0 },
  fileorder: { element: $("fileorder"), all: rules, list: rules, shown: 0 },
};
let current = views.slowest;
let picked = null;

function showmore(v) {
  const part = document.createDocumentFragment();
  const end = Math.min(v.list.length, v.shown + chunk);
  for (let i = v.shown; i < end; ++i) part.appendChild(bar(v.list[i]));
  v.element.appendChild(part);
  v.shown = end;
  marks();
}
function refill(v) {
  v.element.textContent = "";
  v.shown = 0;
  showmore(v);
}
function marks() {
  const left = current.list.length - current.shown;
  $("more").hidden = left <= 0;
  $("more").textContent = "Show " + Math.min(left, chunk) + " more of " + left;
  for (const b of current.element.querySelectorAll(".bar.picked")) b.classList.remove("picked");
  if (picked) {
    const b = current.element.querySelector('.bar[data-rule="' + picked.rule + '"]');
    if (b) b.classList.add("picked");
  }
}
function choose(name) {
  current = views[name];
  for (const [key, v] of Object.entries(views)) v.element.hidden = v !== current;
  $("byslowest").classList.toggle("on", name === "slowest");
  $("byfile").classList.toggle("on", name === "fileorder");
  if (current.shown === 0) showmore(current);
  marks();
}

function cell(row, text, numeric) {
  const td = document.createElement("td");
  td.textContent = text;
  if (numeric) td.className = "n";
  row.appendChild(td);
}
function header(names) {
  const tr = document.createElement("tr");
  for (const n of names) {
    const th = document.createElement("th");
    th.textContent = n;
    tr.appendChild(th);
  }
  $("steps").tHead.textContent = "";
  $("steps").tHead.appendChild(tr);
}
// A step that kept no row of a non-empty input, or made many times more
// rows than it read, is marked.
function mark(tr, rowsin, rowsout) {
  if (rowsin > 0 && rowsout === 0) tr.className = "none";
  else if (rowsout > 1000 && rowsout > 10 * Math.max(rowsin, 1)) tr.className = "exploded";
}
function steps(r) {
  const body = $("steps").tBodies[0];
  body.textContent = "";
  if (Array.isArray(r.steps)) {
    header(["step", "what", "reads", "rows in", "rows out", "time", "peak rows",
            "temp written", "temp read"]);
    for (const s of r.steps) {
      const tr = document.createElement("tr");
      cell(tr, s.step, true);
      cell(tr, s.what || "");
      cell(tr, s.reads || "");
      cell(tr, count(s.rows_in), true);
      cell(tr, count(s.rows_out), true);
      cell(tr, seconds(s.seconds), true);
      cell(tr, count(s.peak_rows), true);
      cell(tr, bytes(s.temp_bytes_written), true);
      cell(tr, bytes(s.temp_bytes_read), true);
      mark(tr, s.rows_in, s.rows_out);
      body.appendChild(tr);
    }
    $("stepsnote").textContent = "";
    return;
  }
  header(["step", "what", "relation", "rows in", "rows out", "time", "temp written",
          "temp read"]);
  const tr = document.createElement("tr");
  cell(tr, "rule", false);
  if (!r.parsed) {
    cell(tr, "skipped: no head");
    cell(tr, "");
  } else {
    cell(tr, r.added ? "rows added to " + r.head : "new relation " + r.head);
    cell(tr, r.head + " (" + r.relation + ")");
  }
  cell(tr, count(r.rows_before), true);
  cell(tr, count(r.rows), true);
  cell(tr, seconds(r.wall_seconds), true);
  cell(tr, bytes(r.temp_bytes_written), true);
  cell(tr, bytes(r.temp_bytes_read), true);
  if (r.parsed) mark(tr, r.added ? 1 : 0, r.rows - r.rows_before);
  body.appendChild(tr);
  $("stepsnote").textContent = "This profile counts the rule as a whole: rows in are the " +
      "relation's rows before the rule, rows out its rows after (repeats removed).";
}
function pick(r) {
  picked = r;
  $("picked").textContent = "Rule " + r.rule + " (line " + r.line + ")";
  $("ruletext").textContent = r.text;
  const facts = $("facts");
  facts.textContent = "";
  for (const [k, v] of [["wall", seconds(r.wall_seconds)], ["CPU", seconds(r.cpu_seconds)],
                        ["temporary files", bytes(r.temp_bytes_written) + " written, " +
                                            bytes(r.temp_bytes_read) + " read"]]) {
    const dt = document.createElement("dt");
    dt.textContent = k;
    const dd = document.createElement("dd");
    dd.textContent = v;
    facts.append(dt, dd);
  }
  steps(r);
  marks();
}

function find(text) {
  const t = text.trim();
  for (const v of Object.values(views)) {
    v.list = t === "" ? v.all : v.all.filter(r => String(r.rule) === t || r.text.includes(t));
    if (v === current || v.shown > 0) refill(v);
  }
}

$("byslowest").addEventListener("click", () => choose("slowest"));
$("byfile").addEventListener("click", () => choose("fileorder"));
$("more").addEventListener("click", () => showmore(current));
$("find").addEventListener("input", e => find(e.target.value));
summary();
showmore(views.fileorder);
choose("slowest");
// "#rule=N" in the address picks rule N; otherwise the slowest is picked.
const wanted = /^#rule=([0-9]+)$/.exec(location.hash);
const first = wanted ? rules.find(r => String(r.rule) === wanted[1]) : undefined;
if (first || slowest.length) pick(first || slowest[0]);
document.body.dataset.ready = "true";
</script>
</body>
</html>
)html";

// `text` with every '<' written as a JSON escape, so that nothing in it can
// end the script element (a '<' stands only inside JSON strings).
std::string scriptsafe(const std::string& text) {
  std::string out;
  // A lower bound only: each '<' grows from one character to six, and the string then reallocates
  // as needed.
  out.reserve(text.size());
  for (const char c : text) {
    if (c == '<')
      out += "\\u003c";
    else
      out += c;
  }
  return out;
}

// Builds the failure result: `page` stays empty, and `line` counts from 1, since a badline of 0 is
// what a successful result carries.
reportresult refusal(size_t line, std::string reason) {
  reportresult r;
  r.badline = line;
  r.reason = std::move(reason);
  return r;
}

}  // namespace

// Takes lines off the front of `profile`, which is only a view, until nothing is left. The first
// line that fails a check ends the work with a refusal, so no partial page is ever returned.
// Totals are not required: the script says so itself when they are missing. A profile cut off
// between lines therefore gives a page, while one cut off in the middle of an object is refused at
// that line.
reportresult reportpage(std::string_view profile) {
  json objects = json::array();
  size_t number = 0;
  while (!profile.empty()) {
    // Without a final newline `end` is npos: substr then takes all that is left, and the removal
    // below must use the size, as npos + 1 would wrap to 0 and the loop would never end.
    const size_t end = profile.find('\n');
    const std::string_view line = profile.substr(0, end);
    profile.remove_prefix(end == std::string_view::npos ? profile.size() : end + 1);
    // Counted before blank lines are skipped, so that a refusal gives the line's number in the
    // file and not its place among the objects.
    ++number;
    // '\r' counts as blank, so an empty line of a file with CRLF line ends is skipped too. On
    // other lines the JSON parser takes a trailing '\r' as whitespace.
    if (line.find_first_not_of(" \t\r") == std::string_view::npos) continue;
    // The null is for no parser callback, and false turns exceptions off: bad JSON comes back as a
    // discarded value, which the next line tests. Valid JSON that is no object, such as 12 or [1],
    // is refused there as well.
    json object = json::parse(line, nullptr, false);
    if (object.is_discarded() || !object.is_object()) return refusal(number, "not a JSON object");
    // `type` is an iterator into `object`, so its last use has to come before the object is moved
    // into the array.
    const auto type = object.find("type");
    if (type == object.end() || !type->is_string())
      return refusal(number, "no \"type\" of the object");
    // `objects` is empty only until the first object is accepted, so this tests the first one that
    // is not on a blank line. Later objects may have any type; the script picks out those it knows
    // and ignores the rest.
    if (objects.empty() && *type != "run")
      return refusal(number, "the first object is not of type \"run\"");
    // These are the fields the script uses without a test of its own: it sorts by wall_seconds and
    // rule, and searches in text, which fails on anything but a string. Other numbers, such as
    // cpu_seconds or the temporary file sizes, may be absent and show as blank. The contains()
    // calls come first because operator[] on a missing key would add it to the object.
    if (*type == "rule" &&
        (!object.contains("rule") || !object["rule"].is_number() ||
         !object.contains("wall_seconds") || !object["wall_seconds"].is_number() ||
         !object.contains("text") || !object["text"].is_string()))
      return refusal(number, "a rule object needs \"rule\", \"text\" and \"wall_seconds\"");
    objects.push_back(std::move(object));
  }
  // Reached when the profile is empty or all blank. The line named is the one after the last,
  // where the run object was expected: 1 for an empty text, 3 for two blank lines.
  if (objects.empty()) return refusal(number + 1, "no object of type \"run\"");
  reportresult r;
  r.page = pagehead;
  // The arguments ask for compact output with non-ASCII characters left as they are, which the
  // page's UTF-8 charset allows. The replace handler puts U+FFFD for invalid UTF-8 where the
  // default one would throw. scriptsafe has to run on the finished dump, since a '<' escaped
  // earlier would have its backslash escaped again.
  r.page += scriptsafe(objects.dump(-1, ' ', false, json::error_handler_t::replace));
  r.page += pagetail;
  return r;
}

}  // namespace relrules
