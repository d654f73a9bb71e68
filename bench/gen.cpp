// Deterministic workload generator for `make bench`.
//
//   relrules_benchgen WORKLOAD ROWS OUTDIR     (WORKLOAD: io select join chainK)
//   relrules_benchgen iofile ROWS FILE         (the io database alone, streamed)
//
// For each workload it writes, into OUTDIR:
//   database       the relrules input file
//   expected       the output file relrules must write, computed here from the
//                  generated rows (sorted by bytes, repeats removed), never by
//                  running relrules
//   NAME.csv       each relation as CSV with a header line (for sqlite3 and DuckDB)
//   rows.txt       io only: the relation's rows as text lines (for sort)
//   query.sql      the sqlite3 script: import, the equivalent query, ordered output
//   duckdb.json    the same for bench/duckdb_run.mjs: tables to load, statements
//   peer-expected  what the SQL peers must write: every relation, then every
//                  derived one, as comma-separated lines sorted by bytes with
//                  repeats removed (no header, no quotes)
//   rules          the number of rules
//
// iofile writes only the database of an io-shaped relation e(A,B,C) as it is
// generated, keeping nothing but the last 4096 distinct rows (a repeat copies
// one of them): for `make bench-large`, whose 100,000,000 rows would not fit
// in memory as slots; its expected output is made by sort -u.
//
// It stands alone (it links nothing of relrules), so that the expected
// output is an independent answer. Ten million rows take seconds: values are
// kept in fixed 16-byte slots and the files are written in large blocks.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace {

// One value of at most 15 bytes (numbers below 10,000,000 and words of at
// most 10 letters), compared as bytes.
struct value {
  uint8_t size = 0;
  char bytes[15] = {};

  std::string_view view() const { return {bytes, size}; }
  bool operator==(const value& other) const { return view() == other.view(); }
  bool operator<(const value& other) const { return view() < other.view(); }
};

constexpr int maxcolumns = 3;

// A row of up to three values; rows of one relation all have its width.
struct row {
  value cells[maxcolumns];
};

struct relation {
  std::string name;
  std::vector<std::string> columns;
  std::vector<bool> quoted;
  std::vector<row> rows;          // in file order
  std::vector<row> distinctrows;  // sorted by bytes, repeats dropped
  // Or, for a derived relation, the distinct rows of relation `source` of
  // the workload whose indices `keep` accepts: filtered as they are written,
  // so that a chain of rules costs no copy of rows per rule.
  int source = -1;
  std::function<bool(size_t)> keep = nullptr;

  int width() const { return static_cast<int>(columns.size()); }
};

// xoshiro256**, seeded by splitmix64 from the workload's name and size: the
// same arguments give the same files on every machine.
class randomsource {
 public:
  explicit randomsource(uint64_t seed) {
    for (auto& word : state_) {
      seed += 0x9e3779b97f4a7c15ULL;
      uint64_t z = seed;
      z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
      z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
      word = z ^ (z >> 31);
    }
  }

  uint64_t next() {
    const uint64_t result = rotate(state_[1] * 5, 7) * 9;
    const uint64_t shifted = state_[1] << 17;
    state_[2] ^= state_[0];
    state_[3] ^= state_[1];
    state_[1] ^= state_[2];
    state_[0] ^= state_[3];
    state_[2] ^= shifted;
    state_[3] = rotate(state_[3], 45);
    return result;
  }

  // In [0, bound) (bound > 0); bounds are far below 2^64, so the modulo's
  // bias is too small to matter.
  uint64_t below(uint64_t bound) { return next() % bound; }

 private:
  static uint64_t rotate(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
  uint64_t state_[4];
};

uint64_t seedfor(const std::string& workload, uint64_t rows) {
  uint64_t hash = 1469598103934665603ULL;  // FNV-1a over the workload's name
  for (const unsigned char c : workload) hash = (hash ^ c) * 1099511628211ULL;
  return hash ^ (rows * 0x9e3779b97f4a7c15ULL) ^ 20261214;
}

value number(randomsource& rnd, uint64_t bound = 10'000'000) {
  value v;
  const std::string text = std::to_string(rnd.below(bound));
  v.size = static_cast<uint8_t>(text.size());
  std::memcpy(v.bytes, text.data(), text.size());
  return v;
}

value word(randomsource& rnd, int shortest = 4, int longest = 8) {
  value v;
  v.size = static_cast<uint8_t>(shortest + rnd.below(longest - shortest + 1));
  for (int i = 0; i < v.size; ++i) v.bytes[i] = static_cast<char>('a' + rnd.below(26));
  return v;
}

struct valuehash {
  size_t operator()(const value& v) const { return std::hash<std::string_view>{}(v.view()); }
};

// count different words of 6 to 10 letters.
std::vector<value> distinctwords(randomsource& rnd, uint64_t count) {
  std::unordered_set<value, valuehash> seen;
  seen.reserve(count);
  std::vector<value> words;
  words.reserve(count);
  while (words.size() < count) {
    const value w = word(rnd, 6, 10);
    if (seen.insert(w).second) words.push_back(w);
  }
  return words;
}

// Bytes [from, from + 8) of v's 15, as a big-endian number (past the 15th: 0).
uint64_t bigendian(const value& v, int from) {
  unsigned char b[8] = {};
  std::memcpy(b, v.bytes + from, static_cast<size_t>(std::min(8, 15 - from)));
  uint64_t x = 0;
  for (unsigned char c : b) x = (x << 8) | c;
  return x;
}

// Generated values hold no NUL byte and their unused bytes are 0, so
// comparing their 15 bytes as two numbers compares them as bytes, without a
// call per comparison.
bool rowless(const row& a, const row& b, int width) {
  for (int i = 0; i < width; ++i) {
    for (int from : {0, 8}) {
      const uint64_t x = bigendian(a.cells[i], from), y = bigendian(b.cells[i], from);
      if (x != y) return x < y;
    }
  }
  return false;
}

bool rowequal(const row& a, const row& b, int width) {
  for (int i = 0; i < width; ++i) {
    if (!(a.cells[i] == b.cells[i])) return false;
  }
  return true;
}

// Sorts rows by bytes, value by value, and drops repeats. The sort moves
// 16-byte entries (the first value's first 8 bytes and the row's index), not
// the 48-byte rows, and compares rows only where those bytes are equal.
std::vector<row> sorteddistinct(const std::vector<row>& rows, int width) {
  struct entry {
    uint64_t key;
    size_t index;
  };
  std::vector<entry> order(rows.size());
  for (size_t i = 0; i < rows.size(); ++i) order[i] = {bigendian(rows[i].cells[0], 0), i};
  std::sort(order.begin(), order.end(), [&](const entry& a, const entry& b) {
    if (a.key != b.key) return a.key < b.key;
    return rowless(rows[a.index], rows[b.index], width);
  });
  std::vector<row> out;
  out.reserve(rows.size());
  for (const entry& e : order)
    if (out.empty() || !rowequal(out.back(), rows[e.index], width)) out.push_back(rows[e.index]);
  return out;
}

relation makerelation(std::string name, std::vector<std::string> columns, std::vector<bool> quoted,
                      std::vector<row> rows) {
  relation r{std::move(name), std::move(columns), std::move(quoted), std::move(rows), {}};
  r.distinctrows = sorteddistinct(r.rows, r.width());
  return r;
}

// A derived relation: rows given already distinct, in any order.
relation makederived(std::string name, std::vector<std::string> columns, std::vector<bool> quoted,
                     std::vector<row> rows) {
  relation r{std::move(name), std::move(columns), std::move(quoted), {}, {}};
  r.distinctrows = sorteddistinct(rows, r.width());
  return r;
}

// Buffered output to one file; any failure ends the program with a message.
class output {
 public:
  explicit output(const std::string& path) : path_(path), file_(std::fopen(path.c_str(), "wb")) {
    if (file_ == nullptr) fail("cannot write");
    buffer_.reserve(1 << 20);
  }
  output(const output&) = delete;
  output& operator=(const output&) = delete;
  ~output() { close(); }

  void put(std::string_view bytes) {
    buffer_.append(bytes);
    if (buffer_.size() >= (1 << 20)) flush();
  }
  void put(char c) { buffer_.push_back(c); }

  void close() {
    if (file_ == nullptr) return;
    flush();
    if (std::fclose(file_) != 0) fail("cannot close");
    file_ = nullptr;
  }

 private:
  void flush() {
    if (!buffer_.empty() && std::fwrite(buffer_.data(), 1, buffer_.size(), file_) != buffer_.size())
      fail("cannot write");
    buffer_.clear();
  }
  [[noreturn]] void fail(const char* what) const {
    std::fprintf(stderr, "relrules_benchgen: %s '%s': %s\n", what, path_.c_str(),
                 std::strerror(errno));
    std::exit(1);
  }

  std::string path_;
  std::FILE* file_;
  std::string buffer_;
};

std::string joined(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += separator;
    out += items[i];
  }
  return out;
}

// The row as the database file and relrules write it: quoted columns in '.
void putrowtext(output& out, const relation& r, const row& line) {
  for (int i = 0; i < r.width(); ++i) {
    if (i > 0) out.put(',');
    if (r.quoted[i]) out.put('\'');
    out.put(line.cells[i].view());
    if (r.quoted[i]) out.put('\'');
  }
  out.put('\n');
}

// The row as CSV and as the SQL peers write it: values alone.
void putcsvline(output& out, const relation& r, const row& line) {
  for (int i = 0; i < r.width(); ++i) {
    if (i > 0) out.put(',');
    out.put(line.cells[i].view());
  }
  out.put('\n');
}

void putheader(output& out, const relation& r) {
  out.put(r.name + "(" + joined(r.columns, ",") + ")\n");
}

void putfiletext(output& out, const relation& r) {
  putheader(out, r);
  for (const row& line : r.rows) putrowtext(out, r, line);
  out.put('\n');
}

// What a workload is: the relations of the file, its rules, the relations
// the rules derive, and the SQL that the peers run for them (a statement with
// a name is one whose result the peer writes).
struct sqlstatement {
  std::string name;
  std::string text;
};

struct workload {
  std::vector<relation> relations;
  std::vector<std::string> rules;
  std::vector<relation> derived;
  std::vector<sqlstatement> sql;
};

// Calls f on each distinct row of r, in order.
void eachdistinct(const workload& w, const relation& r, const std::function<void(const row&)>& f) {
  if (r.source < 0) {
    for (const row& line : r.distinctrows) f(line);
    return;
  }
  const std::vector<row>& rows = w.relations[static_cast<size_t>(r.source)].distinctrows;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (r.keep(i)) f(rows[i]);
  }
}

void putprinted(output& out, const workload& w, const relation& r) {
  putheader(out, r);
  eachdistinct(w, r, [&](const row& line) { putrowtext(out, r, line); });
  out.put('\n');
}

row tworow(const value& a, const value& b) {
  row r;
  r.cells[0] = a;
  r.cells[1] = b;
  return r;
}

row threerow(const value& a, const value& b, const value& c) {
  row r = tworow(a, b);
  r.cells[2] = c;
  return r;
}

workload makeio(randomsource& rnd, uint64_t n) {
  const uint64_t fresh = n - n / 10;
  std::vector<row> rows;
  rows.reserve(n);
  for (uint64_t i = 0; i < fresh; ++i) rows.push_back(threerow(number(rnd), word(rnd), word(rnd)));
  for (uint64_t i = fresh; i < n; ++i) rows.push_back(rows[rnd.below(fresh)]);  // about 10% repeats
  for (uint64_t i = n; i > 1; --i) std::swap(rows[i - 1], rows[rnd.below(i)]);
  workload w;
  w.relations.push_back(makerelation("e", {"A", "B", "C"}, {false, true, false}, std::move(rows)));
  return w;
}

workload makeselect(randomsource& rnd, uint64_t n) {
  // X is a bare number: compared as bytes, X>5 holds when the first digit is
  // above 5, or it is 5 followed by more digits: a bit under half the rows.
  std::vector<row> rows;
  rows.reserve(n);
  for (uint64_t i = 0; i < n; ++i) rows.push_back(tworow(number(rnd), word(rnd)));
  workload w;
  w.relations.push_back(makerelation("r", {"X", "Y"}, {false, true}, std::move(rows)));
  std::vector<row> kept;
  for (const row& r : w.relations[0].distinctrows) {
    if (r.cells[0].view() > "5") kept.push_back(r);
  }
  w.rules.push_back("g(X,Y):-r(X,Y),X>5");
  w.derived.push_back(makederived("g", {"X", "Y"}, {false, true}, std::move(kept)));
  w.sql.push_back({"g", "SELECT DISTINCT X, Y FROM r WHERE X > '5' ORDER BY X, Y;"});
  return w;
}

// As many rows as keys of (a number, a key picked at random); the index of
// each row's key in `picked`.
std::vector<row> numberswithpickedkeys(randomsource& rnd, const std::vector<value>& keys,
                                       std::vector<uint64_t>& picked) {
  const uint64_t n = keys.size();
  picked.assign(n, 0);
  std::vector<row> rows;
  rows.reserve(n);
  for (uint64_t i = 0; i < n; ++i) {
    picked[i] = rnd.below(n);
    rows.push_back(tworow(number(rnd), keys[picked[i]]));
  }
  return rows;
}

workload makejoin(randomsource& rnd, uint64_t n) {
  // Every r row matches about one s row: s holds each key once, r picks keys.
  const std::vector<value> keys = distinctwords(rnd, n);
  std::vector<uint64_t> picked;
  std::vector<row> rrows = numberswithpickedkeys(rnd, keys, picked);
  std::vector<value> znumbers(n);
  std::vector<row> srows;
  srows.reserve(n);
  for (uint64_t k = 0; k < n; ++k) {
    znumbers[k] = number(rnd);
    srows.push_back(tworow(keys[k], znumbers[k]));
  }
  // Each r row meets the one s row of its key: the result has r's rows,
  // each with its key's Z, and is distinct where r's rows are.
  std::vector<row> h3rows;
  h3rows.reserve(n);
  for (uint64_t i = 0; i < n; ++i) {
    h3rows.push_back(threerow(rrows[i].cells[0], rrows[i].cells[1], znumbers[picked[i]]));
  }
  workload w;
  w.relations.push_back(makerelation("r", {"X", "Y"}, {false, false}, std::move(rrows)));
  w.relations.push_back(makerelation("s", {"Y", "Z"}, {false, false}, std::move(srows)));
  w.rules.push_back("h3(X,Y,Z):-r(X,Y),s(Y,Z).");
  w.derived.push_back(makederived("h3", {"X", "Y", "Z"}, {false, false, false}, std::move(h3rows)));
  w.sql.push_back(
      {"h3", "SELECT DISTINCT r.X, r.Y, s.Z FROM r JOIN s ON r.Y = s.Y ORDER BY 1, 2, 3;"});
  return w;
}

// count different indices below n, in the order drawn.
std::vector<bool> sampled(randomsource& rnd, uint64_t n, uint64_t count) {
  std::vector<bool> chosen(n, false);
  for (uint64_t taken = 0; taken < count;) {
    const uint64_t i = rnd.below(n);
    if (!chosen[i]) {
      chosen[i] = true;
      ++taken;
    }
  }
  return chosen;
}

// Per row of p (sorted, distinct): the first rule of the chain that drops it,
// 1 when its Y is missing from s, 2 when missing from t only, else 0.
std::shared_ptr<const std::vector<uint8_t>> firstdropping(const std::vector<row>& prows,
                                                          const std::vector<value>& ys,
                                                          const std::vector<bool>& notins,
                                                          const std::vector<bool>& notint) {
  std::unordered_set<value, valuehash> missings, missingt;
  for (size_t k = 0; k < ys.size(); ++k) {
    if (notins[k]) missings.insert(ys[k]);
    if (notint[k]) missingt.insert(ys[k]);
  }
  auto rules = std::make_shared<std::vector<uint8_t>>(prows.size(), 0);
  for (size_t at = 0; at < prows.size(); ++at) {
    if (missings.contains(prows[at].cells[1]))
      (*rules)[at] = 1;
    else if (missingt.contains(prows[at].cells[1]))
      (*rules)[at] = 2;
  }
  return rules;
}

workload makechain(randomsource& rnd, uint64_t n, int nrules) {
  // p(X,Y); s(Y,Z) and t(Y,Z) hold every Y of p once, but for a few missing
  // from each. Rule i keeps the rows of the previous result whose Y occurs in
  // s (odd i) or t (even i), so every rule reads and writes about n rows.
  const std::vector<value> ys = distinctwords(rnd, n);
  std::vector<uint64_t> picked;
  std::vector<row> prows = numberswithpickedkeys(rnd, ys, picked);
  const std::vector<bool> notins = sampled(rnd, n, n / 100);
  const std::vector<bool> notint = sampled(rnd, n, n / 100);
  std::vector<row> srows;
  std::vector<row> trows;
  for (uint64_t k = 0; k < n; ++k) {
    if (!notins[k]) srows.push_back(tworow(ys[k], number(rnd)));
  }
  for (uint64_t k = 0; k < n; ++k) {
    if (!notint[k]) trows.push_back(tworow(ys[k], number(rnd)));
  }
  workload w;
  w.relations.push_back(makerelation("p", {"X", "Y"}, {false, false}, std::move(prows)));
  w.relations.push_back(makerelation("s", {"Y", "Z"}, {false, false}, std::move(srows)));
  w.relations.push_back(makerelation("t", {"Y", "Z"}, {false, false}, std::move(trows)));
  // Every result is p's distinct rows whose Y no rule so far found missing:
  // rule 1 drops those missing from s, every later rule also those missing
  // from t. Filtering the sorted rows keeps them sorted.
  const auto droppedby = firstdropping(w.relations[0].distinctrows, ys, notins, notint);
  std::string previous = "p";
  std::vector<sqlstatement> creates;
  std::vector<sqlstatement> selects;
  for (int i = 1; i <= nrules; ++i) {
    const std::string other = i % 2 ? "s" : "t";
    const std::string name = std::string("c").append(std::to_string(i));
    relation result{name, {"X", "Y"}, {false, false}, {}, {}, 0, {}};
    result.keep = [droppedby, i](size_t at) {
      const int rule = (*droppedby)[at];
      return rule == 0 || rule > i;
    };
    w.rules.push_back(name + "(X,Y):-" + previous + "(X,Y)," + other + "(Y,Z).");
    w.derived.push_back(std::move(result));
    creates.push_back({"", "CREATE TABLE " + name + " AS SELECT DISTINCT a.X, a.Y FROM " +
                               previous + " a JOIN " + other + " b ON a.Y = b.Y;"});
    selects.push_back({name, "SELECT * FROM " + name + " ORDER BY 1, 2;"});
    previous = name;
  }
  // The created tables are then written ordered.
  w.sql = std::move(creates);
  w.sql.insert(w.sql.end(), selects.begin(), selects.end());
  return w;
}

std::string jsonstring(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string withoutsemicolon(std::string text) {
  while (!text.empty() && text.back() == ';') text.pop_back();
  return text;
}

std::string selectall(const relation& r) {
  return "SELECT DISTINCT * FROM " + r.name + " ORDER BY " + joined(r.columns, ", ");
}

std::string pathin(const std::string& dir, const std::string& name) {
  return dir + "/" + name;
}

void writefiles(const workload& w, const std::string& dir) {
  {
    output db(pathin(dir, "database"));
    for (const std::string& rule : w.rules) db.put(rule + "\n");
    db.put('\n');
    for (const relation& r : w.relations) putfiletext(db, r);
  }
  {
    // The reading phase prints the relations read, the final listing all of them.
    output expected(pathin(dir, "expected"));
    for (int pass = 0; pass < 2; ++pass) {
      for (const relation& r : w.relations) putprinted(expected, w, r);
    }
    for (const relation& r : w.derived) putprinted(expected, w, r);
  }
  for (const relation& r : w.relations) {
    output csv(pathin(dir, r.name + ".csv"));
    csv.put(joined(r.columns, ",") + "\n");
    for (const row& line : r.rows) putcsvline(csv, r, line);
  }
  if (w.rules.empty()) {
    output rows(pathin(dir, "rows.txt"));
    for (const row& line : w.relations[0].rows) putrowtext(rows, w.relations[0], line);
  }
  {
    output query(pathin(dir, "query.sql"));
    query.put(".mode csv\n");
    for (const relation& r : w.relations)
      query.put(".import " + pathin(dir, r.name + ".csv") + " " + r.name + "\n");
    query.put(".mode list\n.separator ,\n.headers off\n");
    query.put(".output " + pathin(dir, "sqlite-out.txt") + "\n");
    for (const relation& r : w.relations) query.put(selectall(r) + ";\n");
    for (const sqlstatement& s : w.sql) query.put(s.text + "\n");
    query.put(".output stdout\n");
  }
  {
    // What sqlite3 and DuckDB must write: every relation once, sorted and distinct.
    output peer(pathin(dir, "peer-expected"));
    for (const relation& r : w.relations) {
      for (const row& line : r.distinctrows) putcsvline(peer, r, line);
    }
    for (const relation& r : w.derived) {
      eachdistinct(w, r, [&](const row& line) { putcsvline(peer, r, line); });
    }
  }
  {
    // DuckDB: file names relative to the directory; "out" marks the
    // statements whose result is written (in this order, one file each).
    output plan(pathin(dir, "duckdb.json"));
    plan.put("{\n \"tables\": [");
    for (size_t i = 0; i < w.relations.size(); ++i) {
      const relation& r = w.relations[i];
      plan.put(std::string(i > 0 ? "," : "") + "\n  {\"name\": " + jsonstring(r.name) +
               ", \"csv\": " + jsonstring(r.name + ".csv") + "}");
    }
    plan.put("\n ],\n \"steps\": [");
    bool first = true;
    auto step = [&](const std::string& sql, bool written) {
      plan.put(std::string(first ? "" : ",") + "\n  {\"sql\": " + jsonstring(sql) +
               ", \"out\": " + (written ? "true" : "false") + "}");
      first = false;
    };
    for (const relation& r : w.relations) step(selectall(r), true);
    for (const sqlstatement& s : w.sql) step(withoutsemicolon(s.text), !s.name.empty());
    plan.put("\n ]\n}\n");
  }
  output rules(pathin(dir, "rules"));
  rules.put(std::to_string(w.rules.size()) + "\n");
}

[[noreturn]] void usage() {
  std::fprintf(stderr,
               "usage: relrules_benchgen WORKLOAD ROWS OUTDIR   (WORKLOAD: io select join "
               "chainK)\n       relrules_benchgen iofile ROWS FILE\n");
  std::exit(2);
}

workload make(const std::string& name, uint64_t rows) {
  randomsource rnd(seedfor(name, rows));
  if (name == "io") return makeio(rnd, rows);
  if (name == "select") return makeselect(rnd, rows);
  if (name == "join") return makejoin(rnd, rows);
  if (name.starts_with("chain") && name.size() > 5 &&
      name.find_first_not_of("0123456789", 5) == std::string::npos) {
    return makechain(rnd, rows, std::atoi(name.c_str() + 5));
  }
  std::fprintf(stderr, "relrules_benchgen: unknown workload '%s'\n", name.c_str());
  std::exit(2);
}

// Appends one row line "number,'word',word\n" to out.
void putrow(std::string& out, randomsource& rnd) {
  const value n = number(rnd);
  const value a = word(rnd);
  const value b = word(rnd);
  out.append(n.view());
  out.append(",'");
  out.append(a.view());
  out.append("',");
  out.append(b.view());
  out.push_back('\n');
}

int writeiofile(uint64_t rows, const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) {
    std::fprintf(stderr, "relrules_benchgen: cannot write '%s'\n", path.c_str());
    return 1;
  }
  randomsource rnd(seedfor("iofile", rows));
  std::vector<std::string> recent;  // rows that a repeat may copy
  std::string block = "\ne(A,B,C)\n";
  std::string line;
  bool ok = true;
  for (uint64_t i = 0; i < rows && ok; ++i) {
    if (!recent.empty() && rnd.below(10) == 0) {
      block.append(recent[rnd.below(recent.size())]);
    } else {
      line.clear();
      putrow(line, rnd);
      block.append(line);
      if (recent.size() < 4096) {
        recent.push_back(line);
      } else {
        recent[rnd.below(4096)] = line;
      }
    }
    if (block.size() >= (1u << 22)) {
      ok = std::fwrite(block.data(), 1, block.size(), f) == block.size();
      block.clear();
    }
  }
  ok = ok && std::fwrite(block.data(), 1, block.size(), f) == block.size();
  ok = (std::fclose(f) == 0) && ok;
  if (!ok) std::fprintf(stderr, "relrules_benchgen: write error on '%s'\n", path.c_str());
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) usage();
  char* end = nullptr;
  errno = 0;
  const unsigned long long rows = std::strtoull(argv[2], &end, 10);
  if (errno != 0 || end == argv[2] || *end != '\0' || rows == 0) usage();
  const std::string dir = argv[3];
  if (std::string_view(argv[1]) == "iofile") return writeiofile(rows, dir);
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  if (error) {
    std::fprintf(stderr, "relrules_benchgen: cannot make directory '%s': %s\n", dir.c_str(),
                 error.message().c_str());
    return 1;
  }
  writefiles(make(argv[1], rows), dir);
  return 0;
}
